/*
 * Holds the defaults shared by every volume access: opening the source device, cluster searches
 * and counts done by repeated isClusterUsed calls, and sector and cluster reads that all end in
 * readFromDevice. readFromDevice turns a failed or short read into the device's lost and failure
 * notes. That gives every access the same loss detection, the same diagnostics and the same zero
 * padding at the device's end.
 */
#include "volume/CVolumeAccess.h"

#include "platform/CFileDevice.h"
#include "volume/CVolumeOpenError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::shared_ptr<CFileDevice> CVolumeAccess::openVolumeDevice(const std::string& path,
                                                             uint32_t imageSectorSize) {
    // A CDeviceOpenError is reported on standard output and flushed, so the line appears before
    // the exception unwinds; it is rethrown as CVolumeOpenError with the same message.
    try {
        return CFileDevice::open(path, imageSectorSize);
    } catch (const CDeviceOpenError& e) {
        std::printf("Error opening connection to drive [%s:]\n", path.c_str());
        std::fflush(stdout);
        throw CVolumeOpenError(e.what());
    }
}

std::vector<tagSweepWarning> CVolumeAccess::volumeWarnings() {
    const std::string text = volumeWarning();
    if (text.empty())
        return {};
    // An access without codes of its own returns its single warning line as one Other entry with
    // no values.
    return {tagSweepWarning{tagSweepWarning::Code::Other, {}, text}};
}

uint64_t CVolumeAccess::countFreeClusters() {
    const uint64_t count = getClusterCount();
    uint64_t free = 0;
    // This is linear in the cluster count, with one virtual call per cluster; accesses that hold
    // an allocation table in memory override it.
    for (uint64_t n = 0; n < count; ++n)
        free += isClusterUsed(n) ? 0 : 1;
    return free;
}

uint64_t CVolumeAccess::firstUsedCluster(uint64_t from, uint64_t to) {
    while (from < to && !isClusterUsed(from))
        ++from;
    // When from already starts at or past to, to is returned rather than from.
    return from < to ? from : to;
}

uint64_t CVolumeAccess::firstFreeCluster(uint64_t from, uint64_t to) {
    while (from < to && isClusterUsed(from))
        ++from;
    return from < to ? from : to;
}

bool CVolumeAccess::readSectors(uint64_t first, uint64_t last, void* buffer) {
    if (!volumeHandle)
        return true;
    // Example: sectors 10..13 with 512-byte sectors read 4 × 512 = 2048 bytes at byte 5120. last
    // must not be below first, and the byte count is cast to 32 bits.
    const uint32_t length = uint32_t((last - first + 1) * getSectorSize());
    return readFromDevice(*volumeHandle, sectorToByteOffset(first), length, buffer, first);
}

bool CVolumeAccess::readClusters(uint64_t first, uint64_t last, void* buffer) {
    if (!volumeHandle)
        return true;
    // The cluster's first sector locates the read, while the length is counted in whole clusters.
    const uint64_t sector = clusterToSector(first);
    const uint32_t length = uint32_t((last - first + 1) * getClusterSize());
    return readFromDevice(*volumeHandle, sectorToByteOffset(sector), length, buffer, sector);
}

bool CVolumeAccess::isSourceLost() {
    return volumeHandle && volumeHandle->isLost();
}

bool CVolumeAccess::readFromDevice(CDevice& device, uint64_t offset, uint32_t length, void* buffer,
                                   uint64_t sectorNumber) {
    (void)sectorNumber; // positioned reads cannot fail to position
    uint32_t got = 0;
    int error = 0;
    if (!device.readAt(offset, buffer, length, got, error)) {
        // A loss error marks the device lost, which isSourceLost then reports so the sweep can
        // stop.
        if (CDevice::isLossError(error))
            device.markLost();
        // The line is printed only when noteReadFailure returns true; the code printed is the raw
        // error number in hex.
        if (device.noteReadFailure(error))
            std::printf("Error reading from the device, Code: 0x%X\n",
                        static_cast<unsigned>(error));
        return false;
    }
    if (got < length) {
        // A short read that reaches the device's end is padded, and one that ends before it counts
        // as an ENXIO failure. Example: 4096 bytes asked at 1 MiB on a device 1 MiB + 1024 bytes
        // long gives got 1024; offset + got equals the size, so 3072 zero bytes follow.
        if (offset + got < device.byteSize()) {
            // Short before the end of the device: when nothing came at all,
            // the device has shrunk to nothing under us.
            if (got == 0)
                device.markLost();
            if (device.noteReadFailure(ENXIO))
                std::printf("Error reading from the device, Code: 0x%X\n", unsigned(ENXIO));
            return false;
        }
        std::memset(static_cast<unsigned char*>(buffer) + got, 0, length - got);
    }
    // Only a full read or an end-padded read counts as a success.
    device.noteReadSuccess();
    // Large reads are the sweep's and the writer's: read once, then done with.
    if (length >= kReleaseAfterBytes)
        device.releaseCache(offset, got);
    return true;
}
