// libFuzzer target: the JPEG entropy decoder over arbitrary bytes, whole and
// in pieces with a snapshot.
#include "CEntropyFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CEntropyFuzzEntry::run(data, size);
    return 0;
}
