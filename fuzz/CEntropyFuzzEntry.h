#pragma once

#include <cstddef>
#include <cstdint>

// One fuzz input run through the JPEG entropy decoder: the first byte
// picks how the rest is cut into pieces. The stream is decoded in one go,
// and again piece by piece with a detour at its middle (a snapshot taken,
// the rest of the bytes fed backwards, the snapshot put back); the two
// results must be the same, and say an offset within the bytes.
class CEntropyFuzzEntry {
public:
    static void run(const uint8_t* data, size_t size);
};
