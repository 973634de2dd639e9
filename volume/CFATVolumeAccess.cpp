/*
 * Reads a FAT12 or FAT16 boot sector, checks every field that places or sizes anything against the
 * device, then loads just as much of the first FAT as the clusters on the device need, and answers
 * cluster questions by decoding entries from that copy. The constructor must call readBootSector
 * before loadFat, because loadFat sizes its read from clusterLimit, entryBits, reservedSectors and
 * fatSectors, which readBootSector sets. Every failure goes through fail, so a constructor that
 * cannot read or accept the volume throws CVolumeOpenError instead of returning.
 */
#include "volume/CFATVolumeAccess.h"

#include "platform/CByteView.h"
#include "platform/CDevice.h"
#include "platform/tagFatLayout.h"
#include "volume/CVolumeOpenError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

std::string number(uint64_t value) {
    return std::to_string(value);
}

} // namespace

CFATVolumeAccess::CFATVolumeAccess(std::shared_ptr<CDevice> device)
    : CVolumeAccess(std::move(device)) {
    sectorSize = volumeHandle->sectorSize();
    std::printf("Sector size is %d bytes\n", static_cast<int>(sectorSize));
    readBootSector();
    loadFat();
    std::fflush(stdout);
}

CFATVolumeAccess::~CFATVolumeAccess() = default;

// stdout is flushed first so that partial progress text, such as the FAT read message, is printed
// before the exception unwinds.
void CFATVolumeAccess::fail(const std::string& why) {
    std::fflush(stdout);
    throw CVolumeOpenError(why);
}

// Every value that decides a read or an allocation is checked against the
// device before anything is read or allocated on its word.
void CFATVolumeAccess::readBootSector() {
    // The sector must hold the whole boot structure read below and be a power of two: 512 passes
    // because 512 & 511 is 0, while 520 fails.
    if (sectorSize < tagFatBoot::kSize || (sectorSize & (sectorSize - 1)) != 0)
        fail("unsupported sector size " + number(sectorSize));
    unsigned char boot[tagFatBoot::kSize];
    int error = 0;
    if (!volumeHandle->readExactly(0, boot, tagFatBoot::kSize, error))
        fail("the boot sector cannot be read");

    const uint32_t declared = CByteView::of(boot).le16(tagFatBoot::kBytesPerSectorOffset);
    clusterSectors = CByteView::of(boot).u8(tagFatBoot::kSectorsPerClusterOffset);
    reservedSectors = CByteView::of(boot).le16(tagFatBoot::kReservedSectorsOffset);
    const uint32_t fatCount = CByteView::of(boot).u8(tagFatBoot::kNumberOfFatsOffset);
    rootEntries = CByteView::of(boot).le16(tagFatBoot::kRootEntriesOffset);
    fatSectors = CByteView::of(boot).le16(tagFatBoot::kSectorsPerFat16Offset);
    uint32_t totalSectors = CByteView::of(boot).le16(tagFatBoot::kTotalSectors16Offset);
    // A 16-bit total of zero means the count did not fit there, so the 32-bit field is read
    // instead.
    if (totalSectors == 0)
        totalSectors = CByteView::of(boot).le32(tagFatBoot::kTotalSectors32Offset);

    // The sector size is the device's. A boot sector that was written for
    // another sector size would put every cluster in the wrong place.
    if (declared != sectorSize)
        fail("the boot sector is written for " + number(declared) +
             "-byte sectors but the device has " + number(sectorSize) + "-byte sectors");
    // The power-of-two test rejects values such as 6, because 6 & 5 is 4.
    if (clusterSectors == 0 || (clusterSectors & (clusterSectors - 1)) != 0)
        fail("the boot sector gives " + number(clusterSectors) + " sectors per cluster");
    if (reservedSectors == 0)
        fail("the boot sector gives 0 reserved sectors");
    if (fatCount == 0)
        fail("the boot sector gives 0 FATs");
    // A FAT12 or FAT16 boot sector must give both a fixed root directory and a 16-bit FAT size;
    // zero in either field rejects the volume.
    if (rootEntries == 0 || fatSectors == 0)
        fail("the boot sector is not that of a FAT12 or FAT16 volume");
    if (totalSectors == 0)
        fail("the boot sector gives 0 sectors");

    // The root directory is rounded up to whole sectors: if entries took 32 bytes, 512 entries on
    // 512-byte sectors would give 32 sectors.
    const uint64_t rootSectors =
        (uint64_t(rootEntries) * tagFatDirEntry::kSize + sectorSize - 1) / sectorSize;
    // The sum is taken in 64 bits so that it cannot wrap, and there must be room for at least one
    // whole cluster after the root directory.
    const uint64_t start = reservedSectors + uint64_t(fatCount) * fatSectors + rootSectors;
    if (start + clusterSectors > totalSectors)
        fail("the FATs and the root directory end at sector " + number(start) +
             ", leaving no cluster in a volume of " + number(totalSectors) + " sectors");
    dataStart = static_cast<uint32_t>(start);
    // A partial cluster at the end is dropped: 20000 sectors with data from sector 100 and 4
    // sectors per cluster give 4975 clusters.
    dataClusters = (totalSectors - dataStart) / clusterSectors;
    if (dataClusters >= tagFatBoot::kMinFat32Clusters)
        fail("the boot sector gives " + number(dataClusters) +
             " clusters, too many for FAT12 or FAT16");
    // The type depends only on the cluster count, so 4975 clusters make FAT16 under the limits
    // given in the header.
    entryBits = dataClusters < tagFatBoot::kMinFat16Clusters ? 12 : 16;

    // These checks use the device's real length, not the boot sector's total, so a volume whose
    // FAT or clusters run past the device's end is caught here.
    const uint64_t deviceSectors = volumeHandle->byteSize() / sectorSize;
    if (uint64_t(reservedSectors) + fatSectors > deviceSectors)
        fail("the FAT ends at sector " + number(uint64_t(reservedSectors) + fatSectors) +
             ", past the end of the device (" + number(deviceSectors) + " sectors)");
    if (start + clusterSectors > deviceSectors)
        fail("the first data cluster ends at sector " + number(start + clusterSectors) +
             ", past the end of the device (" + number(deviceSectors) + " sectors)");
    // Clusters lying wholly on the device and having an entry in the FAT.
    const uint64_t onDevice = (deviceSectors - start) / clusterSectors;
    // For example, 9 FAT sectors of 512 bytes at 12 bits hold 3072 entries; after the two reserved
    // entries, 3070 of them describe clusters.
    const uint64_t entries = uint64_t(fatSectors) * sectorSize * 8 / entryBits;
    const uint64_t withEntry =
        entries > tagFatBoot::kFirstDataCluster ? entries - tagFatBoot::kFirstDataCluster : 0;
    // The limit is 2 plus the smallest of the three counts. It fits in 32 bits because that
    // minimum is never more than dataClusters.
    clusterLimit = static_cast<uint32_t>(tagFatBoot::kFirstDataCluster +
                                         std::min({onDevice, withEntry, uint64_t(dataClusters)}));
    clusterSize = clusterSectors * sectorSize;
}

void CFATVolumeAccess::loadFat() {
    std::printf("Reading FATs Data...");
    // clusterLimit entries; a FAT12 entry may reach into the next byte.
    const uint64_t needed = (uint64_t(clusterLimit) * entryBits + 7) / 8 + 1;
    const uint32_t length =
        static_cast<uint32_t>(std::min<uint64_t>(needed, uint64_t(fatSectors) * sectorSize));
    fat.assign(length, 0);
    if (!readFromDevice(*volumeHandle, uint64_t(reservedSectors) * sectorSize, length, fat.data(),
                        reservedSectors)) {
        std::printf("\n");
        fail("the FAT cannot be read");
    }
    std::printf("DONE!\n");
}

uint32_t CFATVolumeAccess::entry(uint32_t cluster) const {
    if (entryBits == 16) {
        const size_t at = size_t(cluster) * 2;
        // A FAT16 entry is two little-endian bytes. An entry past the loaded bytes reads as all
        // ones, which isClusterUsed counts as used.
        return at + 2 <= fat.size() ? CByteView::of(fat).le16(at) : 0xFFFF;
    }
    // A FAT12 entry for cluster n starts at byte n + n/2: cluster 4 uses the low 12 bits of the
    // pair at byte 6, and cluster 5 uses the high 12 bits of the pair at byte 7.
    const size_t at = size_t(cluster) + cluster / 2;
    if (at + 2 > fat.size())
        return 0xFFF;
    const uint32_t pair = CByteView::of(fat).le16(at);
    return (cluster & 1) ? pair >> 4 : pair & 0xFFF;
}

bool CFATVolumeAccess::isClusterUsed(uint64_t cluster) {
    // Clusters 0 and 1 and those from clusterLimit on are never offered as free, whatever their
    // FAT entries say.
    if (cluster < tagFatBoot::kFirstDataCluster || cluster >= clusterLimit)
        return true;
    return entry(cluster) != 0;
}

uint64_t CFATVolumeAccess::clusterToSector(uint64_t cluster) {
    // With data starting at sector 100 and 4 sectors per cluster, cluster 5 begins at sector 100 +
    // 4 × 3 = 112.
    return dataStart + clusterSectors * (cluster - tagFatBoot::kFirstDataCluster);
}

std::string CFATVolumeAccess::volumeDetail() {
    return "FAT" + number(entryBits) + ", " + number(rootEntries) +
           " root directory entries, data from sector " + number(dataStart) + ", " +
           number(dataClusters) + " clusters";
}
