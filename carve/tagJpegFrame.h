#pragma once

#include <cstdint>

// The frame header (SOF) as the entropy decoder needs it.
struct tagJpegFrame {
    static constexpr unsigned kMaxComponents = 4;
    struct tagComponent {
        uint8_t id = 0;
        uint8_t h = 1; // sampling factors, 1 to 4
        uint8_t v = 1;
        uint8_t quantTable = 0;
        // The component's own blocks (what a scan of it alone codes).
        uint32_t widthInBlocks = 0;
        uint32_t heightInBlocks = 0;
        uint64_t firstBlock = 0; // its first block among all components' blocks
    };

    bool present = false;
    bool progressive = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t hMax = 1;
    uint8_t vMax = 1;
    uint8_t count = 0;
    tagComponent components[kMaxComponents];
    // MCUs of a scan of several components.
    uint32_t mcusAcross = 0;
    uint32_t mcusDown = 0;
    uint64_t blocks = 0; // the blocks of all components
};
