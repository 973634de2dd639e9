/*
 * Reads an ext2/3/4 volume's block bitmaps into one bit per cluster. The constructor checks the
 * sector size and then the raw superblock against the device itself. Only after that does it open
 * the volume with libext2fs through CExtDeviceIo, in loadBitmaps. loadBitmaps copies libext2fs's
 * bitmaps into used, marks as used every range the bitmaps do not describe, and builds the warning
 * and detail texts. It closes libext2fs before returning. Queries then use only used, clusterLimit
 * and the piece geometry.
 */
#include "volume/CExtVolumeAccess.h"

#include "platform/CByteView.h"
#include "platform/CDevice.h"
#include "platform/tagExtLayout.h"
#include "volume/CExtDeviceIo.h"
#include "volume/CVolumeOpenError.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include <ext2fs/ext2fs.h>
extern "C" {
#include <et/com_err.h>
}

namespace {

// The largest block size a superblock may give. The superblock is read
// before libext2fs is trusted with the volume, so that nothing is
// allocated for a file system larger than the device.
constexpr uint32_t kMaxLogBlockSize = 6; // 64 KiB blocks

// The sweep reads whole clusters into a buffer of 40000 sectors; larger
// clusters are seen as runs of pieces of 2^14 sectors.
constexpr uint32_t kMaxPieceShift = 14;

std::string number(uint64_t value) {
    return std::to_string(value);
}

std::string errorText(errcode_t error) {
    static std::once_flag tables;
    // error_message can name ext2fs codes only once their table is registered, and call_once
    // registers it a single time.
    std::call_once(tables, [] { initialize_ext2_error_table(); });
    return error_message(error);
}

// Closes libext2fs's file system whatever happens.
struct tagFsCloser {
    ext2_filsys fs = nullptr;
    // fail throws, so this destructor is what closes the file system on every error path out of
    // loadBitmaps.
    ~tagFsCloser() {
        if (fs)
            ext2fs_close_free(&fs);
    }
};

} // namespace

CExtVolumeAccess::CExtVolumeAccess(std::shared_ptr<CDevice> device)
    : CVolumeAccess(std::move(device)) {
    sectorSize = volumeHandle->sectorSize();
    std::printf("Sector size is %d bytes\n", static_cast<int>(sectorSize));
    // has_single_bit requires a power of two, so the cluster-to-sector ratio worked out later is a
    // power of two as well.
    if (sectorSize < 512 || !std::has_single_bit(sectorSize))
        fail("unsupported sector size " + number(sectorSize));
    // The superblock checks must come first: libext2fs is not opened on a superblock that fails
    // them.
    checkSuperblock();
    loadBitmaps();
    std::fflush(stdout);
}

CExtVolumeAccess::~CExtVolumeAccess() = default;

void CExtVolumeAccess::fail(const std::string& why) {
    // Flushes the progress text printed so far, so it appears before the error is reported.
    std::fflush(stdout);
    throw CVolumeOpenError(why);
}

void CExtVolumeAccess::checkSuperblock() {
    unsigned char super[tagExtSuperblock::kSize];
    int error = 0;
    if (volumeHandle->byteSize() < tagExtSuperblock::kVolumeOffset + tagExtSuperblock::kSize)
        fail("the device is smaller than an ext superblock's end");
    if (!volumeHandle->readExactly(tagExtSuperblock::kVolumeOffset, super, tagExtSuperblock::kSize,
                                   error))
        fail("the superblock cannot be read");
    if (CByteView::of(super).le16(tagExtSuperblock::kMagicOffset) != tagExtSuperblock::kMagic)
        fail("the superblock does not name ext2, ext3 or ext4");
    const uint32_t logBlockSize = CByteView::of(super).le32(tagExtSuperblock::kLogBlockSizeOffset);
    if (logBlockSize > kMaxLogBlockSize)
        fail("the superblock gives blocks of 2^" + number(uint64_t(logBlockSize) + 10) + " bytes");
    // Block 0 holds the superblock on a volume of 1 KiB blocks, which then
    // begins its bitmaps at block 1 (unless it is bigalloc); libext2fs reads
    // past its bitmap buffers when told otherwise.
    const bool bigalloc = CByteView::of(super).le32(tagExtSuperblock::kRoCompatFeaturesOffset) &
                          tagExtSuperblock::kRoCompatBigalloc;
    const uint32_t firstDataBlock =
        CByteView::of(super).le32(tagExtSuperblock::kFirstDataBlockOffset);
    // Example: log 0 without bigalloc expects 1. Log 2, or any bigalloc volume, expects 0.
    const uint32_t expectedFirst = (logBlockSize == 0 && !bigalloc) ? 1 : 0;
    if (firstDataBlock != expectedFirst)
        fail("the superblock gives first data block " + number(firstDataBlock) + " where it is " +
             number(expectedFirst));
    const uint64_t size = uint64_t(1024) << logBlockSize;
    uint64_t count = CByteView::of(super).le32(tagExtSuperblock::kBlocksCountLowOffset);
    if (CByteView::of(super).le32(tagExtSuperblock::kIncompatFeaturesOffset) &
        tagExtSuperblock::kIncompat64Bit)
        count |= uint64_t(CByteView::of(super).le32(tagExtSuperblock::kBlocksCountHighOffset))
                 << 32;
    // Dividing the device size avoids overflowing count x size. Example: a 1 MiB device with 1 KiB
    // blocks allows at most 1024 blocks.
    if (count == 0 || count > volumeHandle->byteSize() / size)
        fail("the superblock gives " + number(count) + " blocks of " + number(size) +
             " bytes, more than the device holds (" + number(volumeHandle->byteSize()) + " bytes)");
}

void CExtVolumeAccess::loadBitmaps() {
    // The name carries this device's address, which openChannel turns back into the CDevice.
    const std::string name = CExtDeviceIo::nameFor(volumeHandle.get());
    tagFsCloser closer;
    const int flags = EXT2_FLAG_64BITS | EXT2_FLAG_IGNORE_CSUM_ERRORS;
    errcode_t error =
        ext2fs_open2(name.c_str(), nullptr, flags, 0, 0, CExtDeviceIo::manager(), &closer.fs);
    if (error)
        fail("libext2fs cannot open the volume: " + errorText(error));
    ext2_filsys fs = closer.fs;
    blockBytes = EXT2_BLOCK_SIZE(fs->super);
    clusterBytes = EXT2_CLUSTER_SIZE(fs->super);
    blocks = ext2fs_blocks_count(fs->super);
    if (clusterBytes < sectorSize)
        fail("the volume's clusters of " + number(clusterBytes) +
             " bytes are smaller than the device's sectors of " + number(sectorSize) + " bytes");
    // libext2fs's own block count is checked against the device again before anything is sized by
    // it.
    if (uint64_t(blocks) * blockBytes > volumeHandle->byteSize())
        fail("the volume is larger than the device");

    const uint32_t ratioBits = fs->cluster_ratio_bits;
    // The count is rounded up to whole clusters. Example: 1000 blocks at ratio bits 4 (16 blocks
    // per cluster) gives (1000 + 15) >> 4 = 63 clusters.
    clusters = (blocks + (uint64_t(1) << ratioBits) - 1) >> ratioBits;
    const uint32_t clusterSectors = clusterBytes / sectorSize;
    const uint32_t clusterShift = std::countr_zero(clusterSectors);
    // Example: 2^16 sectors per cluster gives pieceShift 2, pieces of 2^14 sectors, and four
    // pieces per cluster.
    pieceShift = clusterShift > kMaxPieceShift ? clusterShift - kMaxPieceShift : 0;
    pieceSectors = clusterSectors >> pieceShift;
    pieceCount = clusters << pieceShift;
    clusterLimit = clusters;

    error = ext2fs_read_block_bitmap(fs);
    if (error)
        fail("libext2fs cannot read the block bitmaps: " + errorText(error));
    try {
        // One bit per cluster, rounded up to whole bytes.
        used.assign(size_t((clusterLimit + 7) / 8), 0);
    } catch (const std::bad_alloc&) {
        fail("not enough memory for the block bitmap (" + number(clusterLimit / 8) + " bytes)");
    }

    // Blocks before the first data block are not in the bitmaps.
    const uint64_t firstBlock = fs->super->s_first_data_block;
    // Example: with firstBlock 1 and ratio bits 0, cluster 0 is marked used.
    markUsed(0, std::min<uint64_t>((firstBlock + (uint64_t(1) << ratioBits) - 1) >> ratioBits,
                                   clusterLimit));
    // Runs of used and free blocks, as libext2fs finds them.
    const uint64_t endBlock = std::min<uint64_t>(blocks, uint64_t(clusterLimit) << ratioBits);
    uint64_t at = firstBlock;
    while (at < endBlock) {
        blk64_t freeStart = 0;
        // Finding no zero bit means everything from at to the end is used.
        if (ext2fs_find_first_zero_block_bitmap2(fs->block_map, at, endBlock - 1, &freeStart)) {
            markUsed(at >> ratioBits, clusterLimit);
            break;
        }
        // Marks the used run [at, freeStart), converted to clusters.
        markUsed(at >> ratioBits, freeStart >> ratioBits);
        blk64_t usedStart = 0;
        // Finding no set bit means the rest of the range is free, so the scan stops.
        if (ext2fs_find_first_set_block_bitmap2(fs->block_map, freeStart, endBlock - 1, &usedStart))
            break;
        if (usedStart <= freeStart)
            break; // no progress: a bitmap that contradicts itself
        at = usedStart;
    }

    // libext2fs reads a group whose bitmap has no place on the volume as all
    // free; its blocks cannot be told apart, so they count as used.
    uint64_t lostGroups = 0;
    for (dgrp_t group = 0; group < fs->group_desc_count; ++group) {
        const blk64_t place = ext2fs_block_bitmap_loc(fs, group);
        const bool uninitialised =
            ext2fs_has_group_desc_csum(fs) && ext2fs_bg_flags_test(fs, group, EXT2_BG_BLOCK_UNINIT);
        // Groups marked BLOCK_UNINIT are skipped when descriptor checksums are enabled. Groups
        // with a bitmap inside [firstBlock, blocks) are also trusted.
        if (uninitialised || (place >= firstBlock && place < blocks))
            continue;
        ++lostGroups;
        // The group's last block is inclusive, hence the + 1.
        markUsed(ext2fs_group_first_block2(fs, group) >> ratioBits,
                 (ext2fs_group_last_block2(fs, group) >> ratioBits) + 1);
    }

    unclean = ext2fs_has_feature_journal_needs_recovery(fs->super);
    if (unclean)
        findings.push_back({tagSweepWarning::Code::JournalUnclean,
                            {},
                            "the journal holds changes not yet written to the volume (it was "
                            "not unmounted cleanly); its block bitmaps are swept as they are"});
    if (lostGroups)
        findings.push_back({tagSweepWarning::Code::BitmapsOffVolume,
                            {lostGroups},
                            "the block bitmaps of " + number(lostGroups) +
                                " block groups lie off the volume; their blocks count as used"});
    for (const tagSweepWarning& finding : findings)
        warning += (warning.empty() ? "" : "; ") + finding.text;
    // Example: "1000 blocks of 4096 bytes, journal, 64bit".
    detail = number(blocks) + " blocks of " + number(blockBytes) + " bytes";
    if (ratioBits)
        detail += ", clusters of " + number(clusterBytes) + " bytes";
    const std::pair<bool, const char*> features[] = {
        {ext2fs_has_feature_journal(fs->super), "journal"},
        {ext2fs_has_feature_64bit(fs->super), "64bit"},
        {ext2fs_has_feature_flex_bg(fs->super), "flex_bg"},
        {ext2fs_has_feature_bigalloc(fs->super), "bigalloc"},
        {ext2fs_has_feature_metadata_csum(fs->super), "metadata_csum"},
    };
    for (const auto& [present, text] : features)
        if (present)
            detail += std::string(", ") + text;
}

void CExtVolumeAccess::markUsed(uint64_t firstCluster, uint64_t endCluster) {
    // Clamped, so ranges that pass clusterLimit or are empty write nothing out of range.
    endCluster = std::min<uint64_t>(endCluster, clusterLimit);
    uint64_t n = firstCluster;
    // Example: first 5, end 30 sets bits 5 to 7 here. The memset below then fills bytes 1 and 2
    // (clusters 8 to 23), and the last loop sets bits 24 to 29.
    for (; n < endCluster && n % 8; ++n)
        used[n / 8] |= uint8_t(1u << (n % 8));
    if (n + 8 <= endCluster) {
        const uint64_t wholeBytes = (endCluster - n) / 8;
        std::memset(&used[n / 8], 0xFF, wholeBytes);
        n += wholeBytes * 8;
    }
    for (; n < endCluster; ++n)
        used[n / 8] |= uint8_t(1u << (n % 8));
}

bool CExtVolumeAccess::isClusterUsed(uint64_t piece) {
    // Every piece of a cluster shares the cluster's bit.
    const uint64_t cluster = piece >> pieceShift;
    if (piece >= pieceCount || cluster >= clusterLimit)
        return true;
    return (used[cluster / 8] >> (cluster % 8)) & 1;
}
