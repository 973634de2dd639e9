#pragma once

#include <cstdint>

// The bits an entropy decoder has taken from the data but not used yet:
// count of them, the first at the top of buffer (the rest of it zero), and
// where the bytes they came from lie in the stream (the last eight taken).
struct tagEntropyBits {
    uint64_t buffer = 0;
    uint32_t count = 0;
    uint32_t taken = 0; // bytes taken so far (counting on)
    uint64_t takenAt[8] = {};

    // The stream offset of the byte the next bit comes from; readTo: the
    // offset of the next byte not taken yet.
    uint64_t nextBitAt(uint64_t readTo) const {
        return count == 0 ? readTo : takenAt[(taken - (count + 7) / 8) & 7];
    }
};
