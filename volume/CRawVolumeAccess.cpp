/*
 * Builds the raw access, one cluster per sector, from a path or from a device that is already
 * open.
 */
#include "volume/CRawVolumeAccess.h"

#include "platform/CDevice.h"
#include "platform/CFileDevice.h"

CRawVolumeAccess::CRawVolumeAccess(const std::string& path, uint32_t imageSectorSize)
    : CRawVolumeAccess(openVolumeDevice(path, imageSectorSize)) {}

CRawVolumeAccess::CRawVolumeAccess(std::shared_ptr<CDevice> device)
    : CVolumeAccess(std::move(device)) {
    sectorSize = volumeHandle->sectorSize();
    clusterSize = sectorSize;
    // A device that reports sector size 0 gives zero clusters rather than a division by zero.
    sectorCount = sectorSize ? volumeHandle->byteSize() / sectorSize : 0;
}
