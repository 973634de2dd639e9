#pragma once

#include "platform/CDevice.h"

// A sparse in-memory file as large as a device's media, holding the media's
// first and last kWindowBytes as read through the device and zeros between:
// libblkid probes through a descriptor, and a source read out of an image
// file (EWF) has none of its own. The file systems the program sweeps keep
// their superblocks in the first window.
class CProbeMirror {
public:
    static constexpr uint32_t kWindowBytes = 1u << 20;

    explicit CProbeMirror(CDevice& device);
    ~CProbeMirror();
    CProbeMirror(const CProbeMirror&) = delete;
    CProbeMirror& operator=(const CProbeMirror&) = delete;

    // -1 when the mirror could not be made.
    int descriptor() const { return fd; }

private:
    void copy(CDevice& device, uint64_t offset, uint64_t length);

    int fd = -1;
};
