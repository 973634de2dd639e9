#pragma once

#include <cstdint>

// The bounds of the entropy decoder's work on one image: images larger
// than maxPixels, or progressive ones whose coefficient masks (eight bytes
// a block) pass maxMaskBytes, are TooLarge; scans that would decode the
// image's blocks more than maxPasses times over are TooMuchWork. Every
// MCU takes at least a bit of data except the blocks of an end-of-band
// run, so the time of a decode is bounded by its bytes and maxPasses.
struct tagEntropyLimits {
    uint64_t maxPixels = 100'000'000;
    uint64_t maxMaskBytes = 64ull << 20;
    uint32_t maxPasses = 32;
};
