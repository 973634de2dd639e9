#pragma once

#include "platform/CDevice.h"

#include <cstring>

// Tells an EWF image file (EnCase's .E01 and its segments .E02..., or the
// EWF2 .Ex01) by the signature its first segment starts with.
class CEwfSignature {
public:
    static constexpr size_t kLength = 8;
    // "EVF" 0x09 0x0D 0x0A 0xFF 0x00 (EWF1) and "EVF2" 0x0D 0x0A 0x81 0x00 (EWF2).
    static constexpr unsigned char kEwf1[kLength] = {'E', 'V', 'F', 0x09, 0x0D, 0x0A, 0xFF, 0x00};
    static constexpr unsigned char kEwf2[kLength] = {'E', 'V', 'F', '2', 0x0D, 0x0A, 0x81, 0x00};

    static bool matches(const unsigned char* head, size_t length) {
        return length >= kLength &&
               (std::memcmp(head, kEwf1, kLength) == 0 || std::memcmp(head, kEwf2, kLength) == 0);
    }
    // Whether the device's first bytes are an EWF signature.
    static bool startsDevice(CDevice& device) {
        unsigned char head[kLength] = {};
        uint32_t got = 0;
        int error = 0;
        return device.byteSize() >= kLength && device.readAt(0, head, kLength, got, error) &&
               matches(head, got);
    }
};
