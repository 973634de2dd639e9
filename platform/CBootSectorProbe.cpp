/*
 * Names the filesystem of a volume from its first bytes. NTFS and exFAT are known by the OEM name
 * in the boot sector. FAT is known when the sector starts with a jump or ends in 55 AA and its BPB
 * fields hold together; FAT12, FAT16 or FAT32 follows from the FAT size fields and the cluster
 * count. Otherwise, when the buffer reaches past the ext superblock, its magic and feature flags
 * tell ext2, ext3 and ext4 apart. "" when nothing matches or fewer than 512 bytes are given.
 */
#include "platform/CBootSectorProbe.h"

#include "platform/CByteOrder.h"
#include "platform/tagExtLayout.h"
#include "platform/tagFatLayout.h"

#include <cstdint>
#include <cstring>

namespace {

// What tells ext3 from ext4: incompat filetype, recover, meta_bg; ro_compat
// sparse_super, large_file, btree_dir are all ext3 knows.
constexpr uint32_t kExt3Incompat = tagExtSuperblock::kIncompatFiletype |
                                   tagExtSuperblock::kIncompatRecover |
                                   tagExtSuperblock::kIncompatMetaBg;
// Any incompat or ro_compat bit outside these two sets makes extName answer ext4.
constexpr uint32_t kExt3RoCompat = tagExtSuperblock::kRoCompatSparseSuper |
                                   tagExtSuperblock::kRoCompatLargeFile |
                                   tagExtSuperblock::kRoCompatBtreeDir;

bool powerOfTwo(uint32_t value) {
    // Zero is excluded, so a zero sectors-per-cluster value fails the check in fatName.
    return value != 0 && (value & (value - 1)) == 0;
}

bool oemIs(const unsigned char* head, const char* name) {
    return std::memcmp(head + tagFatBoot::kOemNameOffset, name, 8) == 0;
}

std::string fatName(const unsigned char* head) {
    const uint32_t bytesPerSector = CByteOrder::readLE16(head + tagFatBoot::kBytesPerSectorOffset);
    const uint32_t sectorsPerCluster = head[tagFatBoot::kSectorsPerClusterOffset];
    const uint32_t reserved = CByteOrder::readLE16(head + tagFatBoot::kReservedSectorsOffset);
    const uint32_t fats = head[tagFatBoot::kNumberOfFatsOffset];
    const uint32_t media = head[tagFatBoot::kMediaOffset];
    // Fields a FAT boot sector cannot hold reject the sector. The media byte must be 0xF0 or 0xF8
    // to 0xFF.
    if (bytesPerSector < 512 || bytesPerSector > 32768 || !powerOfTwo(bytesPerSector) ||
        !powerOfTwo(sectorsPerCluster) || reserved == 0 || fats == 0 ||
        (media != 0xF0 && media < 0xF8))
        return "";
    const uint32_t fatSize16 = CByteOrder::readLE16(head + tagFatBoot::kSectorsPerFat16Offset);
    const uint32_t fatSize32 = CByteOrder::readLE32(head + tagFatBoot::kSectorsPerFat32Offset);
    // Only FAT32 leaves the 16-bit FAT size at zero; if both sizes are zero, the sector is not
    // FAT.
    if (fatSize16 == 0)
        return fatSize32 != 0 ? "FAT32" : "";
    const uint32_t total16 = CByteOrder::readLE16(head + tagFatBoot::kTotalSectors16Offset);
    const uint64_t total =
        total16 ? total16 : CByteOrder::readLE32(head + tagFatBoot::kTotalSectors32Offset);
    // The fixed root directory's size in whole sectors, rounded up: 7168 bytes with 512-byte
    // sectors give 14 sectors, 7169 bytes give 15.
    const uint64_t rootSectors =
        (uint64_t(CByteOrder::readLE16(head + tagFatBoot::kRootEntriesOffset)) *
             tagFatDirEntry::kSize +
         bytesPerSector - 1) /
        bytesPerSector;
    const uint64_t metadata = reserved + uint64_t(fats) * fatSize16 + rootSectors;
    // Metadata that fills or overruns the volume leaves no data area, so the sector is not taken
    // as FAT.
    if (total <= metadata)
        return "";
    const uint64_t clusters = (total - metadata) / sectorsPerCluster;
    // The type depends on the data cluster count alone: 2880 sectors less 1 reserved, 2 FATs of 9
    // and 14 root sectors leaves 2847 clusters at one sector each, which is compared with
    // kMinFat16Clusters.
    return clusters < tagFatBoot::kMinFat16Clusters ? "FAT12" : "FAT16";
}

std::string extName(const unsigned char* head) {
    if (CByteOrder::readLE16(head + tagExtSuperblock::kVolumeOffset +
                             tagExtSuperblock::kMagicOffset) != tagExtSuperblock::kMagic)
        return "";
    const uint32_t incompat = CByteOrder::readLE32(head + tagExtSuperblock::kVolumeOffset +
                                                   tagExtSuperblock::kIncompatFeaturesOffset);
    const uint32_t roCompat = CByteOrder::readLE32(head + tagExtSuperblock::kVolumeOffset +
                                                   tagExtSuperblock::kRoCompatFeaturesOffset);
    if ((incompat & ~kExt3Incompat) || (roCompat & ~kExt3RoCompat))
        return "ext4";
    // Within the ext3 feature sets, a journal means ext3 and no journal means ext2.
    return (CByteOrder::readLE32(head + tagExtSuperblock::kVolumeOffset +
                                 tagExtSuperblock::kCompatFeaturesOffset) &
            tagExtSuperblock::kCompatJournal)
               ? "ext3"
               : "ext2";
}

} // namespace

std::string CBootSectorProbe::name(const unsigned char* head, size_t length) {
    if (length < 512)
        return "";
    if (oemIs(head, "NTFS    "))
        return "NTFS";
    if (oemIs(head, "EXFAT   "))
        return "exfat";
    const bool jump = head[0] == 0xEB || head[0] == 0xE9;
    const bool signed55AA = head[tagFatBoot::kSignatureOffset] == 0x55 &&
                            head[tagFatBoot::kSignatureOffset + 1] == 0xAA;
    // The FAT checks run only on a sector that has a jump or the 55 AA signature, which keeps
    // chance bytes from being read as a BPB.
    if (jump || signed55AA) {
        const std::string fat = fatName(head);
        if (!fat.empty())
            return fat;
    }
    // The ext superblock lies past the first sector, so it is read only when the buffer holds all
    // of it.
    if (length >= tagExtSuperblock::kVolumeOffset + tagExtSuperblock::kSize)
        return extName(head);
    return "";
}
