/*
 * Builds an in-memory file (memfd) as large as the device's media, then copies into it the first
 * and last windows read through the device, with holes between. If the memfd or its ftruncate
 * fails, fd is left at -1.
 */
#include "platform/CProbeMirror.h"

#include <algorithm>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

CProbeMirror::CProbeMirror(CDevice& device) {
    fd = ::memfd_create("vallora-probe", MFD_CLOEXEC);
    if (fd < 0)
        return;
    const uint64_t size = device.byteSize();
    if (::ftruncate(fd, off_t(size)) != 0) {
        ::close(fd);
        fd = -1;
        return;
    }
    const uint64_t head = std::min<uint64_t>(size, kWindowBytes);
    copy(device, 0, head);
    // The tail never starts before the head ends. For a 1.5 MiB device the head is 1 MiB and the
    // tail starts at 1 MiB with 0.5 MiB to copy. For a 0.5 MiB device the tail starts at its size
    // and copies nothing.
    const uint64_t tail = std::max<uint64_t>(head, size - std::min<uint64_t>(size, kWindowBytes));
    copy(device, tail, size - tail);
}

CProbeMirror::~CProbeMirror() {
    if (fd >= 0)
        ::close(fd);
}

// What cannot be read stays zeros, as if nothing were written there.
void CProbeMirror::copy(CDevice& device, uint64_t offset, uint64_t length) {
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    uint64_t done = 0;
    while (done < length) {
        uint32_t got = 0;
        int error = 0;
        // The read stops at the first failure or empty read, and only the bytes gathered until
        // then are written.
        if (!device.readAt(offset + done, bytes.data() + done, uint32_t(length - done), got,
                           error) ||
            got == 0)
            break;
        done += got;
    }
    size_t written = 0;
    while (written < done) {
        const ssize_t put =
            ::pwrite(fd, bytes.data() + written, size_t(done) - written, off_t(offset + written));
        // A failed write leaves the rest of the range as zeros.
        if (put <= 0)
            return;
        written += size_t(put);
    }
}
