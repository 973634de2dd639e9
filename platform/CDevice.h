#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A volume source opened read-only: a block device or a disk image file.
// Reads are positioned (pread), so several readers may share one device
// without a shared file position.
class CDevice {
public:
    virtual ~CDevice() = default;

    // Bytes per sector: the device's logical sector size, or the size given
    // for an image file.
    virtual uint32_t sectorSize() const = 0;
    // Size of the device in bytes.
    virtual uint64_t byteSize() const = 0;
    // Reads up to length bytes at offset. got receives the bytes delivered,
    // which is less than length only at the end of the device. On failure
    // returns false and error holds the system error code (errno).
    virtual bool readAt(uint64_t offset, void* buffer, uint32_t length, uint32_t& got,
                        int& error) = 0;
    // The name the device was opened by, for messages.
    virtual const std::string& path() const = 0;
    // The bytes at offset were read and are not needed again soon: a device
    // may let the system drop them from its cache, so that sweeping a large
    // disk does not push everything else out of memory.
    virtual void releaseCache(uint64_t /*offset*/, uint64_t /*length*/) {}
    // The format of the image file the media is read out of ("EWF"), or ""
    // when the bytes read are those of path() itself (a device, a raw image):
    // a probe that reads path() on its own must then read through readAt.
    virtual std::string containerFormat() const { return {}; }
    // The MD5 digest of the media that the image file stored when it was
    // made, in lower-case hexadecimal; "" when it holds none.
    virtual std::string storedMd5() const { return {}; }
    // For an image file copied from a failing source with a rescue map: the
    // byte ranges [first, end) the copy could not read, in order (reads
    // there fail). Empty for anything else.
    virtual std::vector<std::pair<uint64_t, uint64_t>> notCopiedAreas() const { return {}; }
    // The open descriptor the bytes of path() are read through, for probes
    // that need one (libblkid); still owned by the device. -1 when there is
    // none to hand out (the bytes come through another layer).
    virtual int descriptor() const { return -1; }

    // Reads exactly length bytes at offset, in as many reads as it takes.
    // False when a read fails (error holds its code) or the device ends
    // first (error 0).
    bool readExactly(uint64_t offset, void* buffer, uint32_t length, int& error) {
        error = 0;
        for (uint32_t done = 0; done < length;) {
            uint32_t got = 0;
            if (!readAt(offset + done, static_cast<unsigned char*>(buffer) + done, length - done,
                        got, error))
                return false;
            if (got == 0)
                return false;
            done += got;
        }
        return true;
    }

    // True once a read has shown that the device is gone (unplugged, medium
    // removed, shrunk under the reader): no later read can succeed.
    bool isLost() const { return lost.load(); }
    void markLost() { lost.store(true); }

    // True for the errors of a device that is no longer there.
    static bool isLossError(int error);

    // Runs of failing reads: a failure is reported once per run of
    // consecutive failures with the same error, not once per read.
    // noteReadFailure returns true when this failure starts a new run.
    bool noteReadFailure(int error) {
        const bool starts = !failing || error != failingError;
        failing = true;
        failingError = error;
        return starts;
    }
    void noteReadSuccess() { failing = false; }

private:
    // Read and set by the sweep and by the decode worker of the thorough mode.
    std::atomic<bool> lost{false};
    std::atomic<bool> failing{false};
    std::atomic<int> failingError{0};
};
