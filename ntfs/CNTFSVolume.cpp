/*
 * Opens an NTFS volume from a device or a file path. The boot sector is read and checked, and its
 * geometry is kept in the volume's fields. MFT record 3 then gives the NTFS version, and the $MFT
 * record's data attribute is located for later record reads. Any failure stops this sequence and
 * leaves its reason in failure. device is set only once the boot sector is accepted, and ready
 * only once the version passes. OpenVolume depends on the geometry AcceptGeometry stored, because
 * the records it reads are located through this volume.
 */
#include "ntfs/CNTFSVolume.h"

#include "ntfs/CAttrBase.h"
#include "ntfs/CAttr_VolInfo.h"
#include "ntfs/CFileRecord.h"
#include "ntfs/tagNtfsLayout.h"
#include "platform/CDevice.h"
#include "platform/CFileDevice.h"

#include <cstdio>
#include <cstring>

using Boot = tagNtfsBoot;

namespace {

// Zero is excluded explicitly, since 0 & (0 - 1) is also 0 and would otherwise pass.
bool isPowerOfTwo(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// The size rule of the two signed boot sector bytes: above 0 counts
// clusters, 0 or below is a power of two in bytes. 0 when the result would
// not fit in 32 bits.
uint32_t sizeFromSignedByte(int8_t value, uint32_t clusterSize) {
    // Example: value 2 with 4096-byte clusters gives 8192; value -10 (byte 0xF6) gives 1 << 10 =
    // 1024.
    if (value > 0) {
        uint64_t bytes = uint64_t(value) * clusterSize;
        return bytes <= 0xFFFFFFFFu ? static_cast<uint32_t>(bytes) : 0;
    }
    // A shift past 31 is undefined for a 32-bit value, so it yields 0; the record-size check
    // rejects that, and indexBlockSize keeps it as unusable.
    int shift = -int(value);
    if (shift > 31)
        return 0;
    return uint32_t(1) << shift;
}

} // namespace

// The volume is opened only after the device and its boot sector are accepted; otherwise failure
// already holds the reason.
CNTFSVolume::CNTFSVolume(std::shared_ptr<CDevice> source) {
    if (OpenDevice(std::move(source)))
        OpenVolume();
}

CNTFSVolume::CNTFSVolume(const std::string& path) {
    std::shared_ptr<CDevice> source;
    try {
        // An open error becomes the failure text rather than an exception, so an unopenable path
        // still yields an object whose failure tells why.
        source = CFileDevice::open(path);
    } catch (const CDeviceOpenError& e) {
        failure = e.what();
        return;
    }
    if (OpenDevice(std::move(source)))
        OpenVolume();
}

CNTFSVolume::~CNTFSVolume() {
    Close();
}

void CNTFSVolume::Close() {
    // mftData was taken from mftRecord's attributes, so it is cleared before the record is
    // released.
    mftData = nullptr;
    mftRecord.reset();
    device.reset();
}

bool CNTFSVolume::OpenDevice(std::shared_ptr<CDevice> source) {
    if (!source) {
        failure = "no device to read";
        return false;
    }
    uint8_t bytes[Boot::kSize];
    const CByteView boot(bytes, sizeof bytes);
    int error = 0;
    // A failed read with error 0 means the source ended before Boot::kSize bytes, which the second
    // message reports.
    if (!source->readExactly(0, bytes, Boot::kSize, error)) {
        failure = error ? "the boot sector cannot be read: " + std::string(std::strerror(error))
                        : "the boot sector cannot be read: the source is shorter than 512 bytes";
        return false;
    }
    if (!boot.equals(Boot::kOemIdOffset, "NTFS    ", Boot::kOemIdLength)) {
        failure = "not an NTFS volume (the boot sector does not name NTFS)";
        return false;
    }
    if (!AcceptGeometry(boot))
        return false;
    // The source is kept only after every check passes, so a rejected source is released with this
    // call's parameter.
    device = std::move(source);
    return true;
}

bool CNTFSVolume::AcceptGeometry(const CByteView& boot) {
    const uint16_t sectorBytes = boot.le16(Boot::kBytesPerSectorOffset);
    const uint8_t clusterByte = boot.u8(Boot::kSectorsPerClusterOffset);
    // Sectors per cluster is one byte; values above 0x80 are the negative
    // exponent form that large-cluster volumes use (0xF4: 2^12 sectors).
    uint32_t sectors = 0;
    // If neither branch applies, sectors stays 0 and the power-of-two test below rejects it.
    if (clusterByte <= Boot::kLargestPlainSectorsPerCluster)
        sectors = clusterByte;
    else if (256u - clusterByte <= Boot::kLargestSectorsPerClusterShift)
        sectors = uint32_t(1) << (256 - clusterByte);
    char line[200];
    if (sectorBytes < 256 || sectorBytes > 4096 || !isPowerOfTwo(sectorBytes) ||
        !isPowerOfTwo(sectors) || uint64_t(sectorBytes) * sectors > kMaxClusterSize) {
        std::snprintf(line, sizeof line,
                      "the NTFS boot sector has an unusable geometry (%u bytes per sector, "
                      "sectors-per-cluster byte 0x%02X)",
                      unsigned(sectorBytes), unsigned(clusterByte));
        failure = line;
        return false;
    }
    // Computed only after the 64-bit bound check above; example: 512 bytes per sector and 8
    // sectors give 4096-byte clusters.
    const uint32_t cluster = sectorBytes * sectors;
    const uint8_t recordByte = boot.u8(Boot::kRecordSizeOffset);
    const uint32_t recordBytes = sizeFromSignedByte(static_cast<int8_t>(recordByte), cluster);
    constexpr uint32_t kStride = tagNtfsRecordHeader::kFixupStride;
    // The record must hold at least one fixup stride and a whole number of them, and must not
    // exceed kMaxFileRecordSize.
    if (recordBytes < kStride || recordBytes > kMaxFileRecordSize || recordBytes % kStride != 0) {
        std::snprintf(line, sizeof line,
                      "the NTFS boot sector has an unusable file record size (byte 0x%02X)",
                      unsigned(recordByte));
        failure = line;
        return false;
    }
    const uint64_t mftCluster = boot.le64(Boot::kMftClusterOffset);
    // Rejecting this keeps mftCluster * cluster, computed below, from wrapping around.
    if (mftCluster > UINT64_MAX / cluster) {
        failure = "the NTFS boot sector has an unusable MFT position (past 64-bit offsets)";
        return false;
    }
    bytesPerSector = sectorBytes;
    sectorsPerCluster = sectors;
    clusterSize = cluster;
    totalSectors = boot.le64(Boot::kTotalSectorsOffset);
    fileRecordSize = recordBytes;
    // Only index readers use this; an unusable value is kept as 0.
    indexBlockSize =
        sizeFromSignedByte(static_cast<int8_t>(boot.u8(Boot::kIndexBlockSizeOffset)), cluster);
    mftOffset = mftCluster * cluster;
    return true;
}

void CNTFSVolume::OpenVolume() {
    // The record is read through this volume's stored geometry, so this runs only after
    // AcceptGeometry succeeded.
    CFileRecord volumeRecord(this);
    volumeRecord.SetAttributeMask(tagNtfsAttrMask::kVolumeRecord);
    if (!volumeRecord.ReadRecord(tagNtfsRecordNumber::kVolume)) {
        failure = "the $Volume record (MFT record 3) cannot be read";
        return;
    }
    volumeRecord.LoadAttributes();
    auto* info = dynamic_cast<CAttr_VolInfo*>(
        volumeRecord.Attributes(tagNtfsAttrType::kVolumeInformation).First());
    if (!info) {
        failure = "the $Volume record holds no $VOLUME_INFORMATION attribute";
        return;
    }
    // Packs major and minor into one number so versions compare in order: 3.1 gives 3 * 256 + 1 =
    // 769.
    version = static_cast<uint16_t>(info->MajorVersion() * 256 + info->MinorVersion());
    if (version < kMinimumVersion) {
        char line[80];
        std::snprintf(line, sizeof line, "NTFS version %u.%u is below 3.0",
                      unsigned(info->MajorVersion()), unsigned(info->MinorVersion()));
        failure = line;
        return;
    }
    // The volume counts as ready from here. The $MFT lookup below can fail without setting
    // failure, which leaves mftData null.
    ready = true;
    failure.clear();

    mftRecord = std::make_unique<CFileRecord>(this);
    mftRecord->SetAttributeMask(tagNtfsAttrMask::kDataRecord);
    if (!mftRecord->ReadRecord(tagNtfsRecordNumber::kMft))
        return;
    mftRecord->LoadAttributes();
    // A fragmented $MFT keeps its later pieces in other records, listed in
    // its attribute list: they are joined in VCN order.
    // A named one is taken only where there is no unnamed piece at all.
    mftData = mftRecord->UnnamedData();
    if (!mftData && !mftRecord->FirstUnnamedData())
        mftData = mftRecord->Attributes(tagNtfsAttrType::kData).First();
    // Without a usable data attribute, the $MFT record is not kept either.
    if (!mftData)
        mftRecord.reset();
}
