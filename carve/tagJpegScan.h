#pragma once

#include <cstdint>

// A scan header (SOS) as the entropy decoder needs it, with the MCU layout
// it gives and the restart interval in force when it began.
struct tagJpegScan {
    static constexpr unsigned kMaxComponents = 4;
    static constexpr unsigned kMaxBlocksInMcu = 10;

    uint8_t count = 0;
    uint8_t component[kMaxComponents] = {}; // indexes into the frame's components
    uint8_t dcTable[kMaxComponents] = {};
    uint8_t acTable[kMaxComponents] = {};
    uint8_t ss = 0; // spectral selection: first and last coefficient
    uint8_t se = 63;
    uint8_t ah = 0; // successive approximation: bit before, bit now
    uint8_t al = 0;
    uint32_t mcusAcross = 0;
    uint64_t mcus = 0;
    uint32_t restartInterval = 0; // MCUs per interval, 0 for none
};
