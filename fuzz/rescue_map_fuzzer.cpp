// libFuzzer target: the rescue map reader (GNU ddrescue's mapfile format)
// over arbitrary text. What it accepts covers [0, size) with blocks in
// order, none empty and no two neighbours alike, and is written back and
// read back to the same map.
#include "imaging/CRescueMapFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CRescueMap map;
    std::string error;
    if (!CRescueMapFile::parse(text, map, error))
        return 0;
    uint64_t end = 0;
    const CRescueMap::tagBlock* before = nullptr;
    for (const CRescueMap::tagBlock& block : map.blocks()) {
        if (block.pos != end || block.size == 0 || (before && before->status == block.status))
            std::abort();
        end = block.end();
        before = &block;
    }
    if (end != map.size())
        std::abort();
    const std::string again = CRescueMapFile::format(map, "fuzz", "then");
    CRescueMap reread;
    if (!CRescueMapFile::parse(again, reread, error) ||
        CRescueMapFile::format(reread, "fuzz", "then") != again)
        std::abort();
    return 0;
}
