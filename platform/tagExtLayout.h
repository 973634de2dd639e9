#pragma once

#include <cstddef>
#include <cstdint>

// The on-disk layout of the ext2/3/4 superblock as this program reads it.
// Offsets are from the start of the superblock; all fields are
// little-endian.
struct tagExtSuperblock {
    static constexpr uint64_t kVolumeOffset = 1024; // where it lies on the volume
    static constexpr uint32_t kSize = 1024;
    static constexpr size_t kBlocksCountLowOffset = 0x04;   // 32 bits
    static constexpr size_t kFirstDataBlockOffset = 0x14;   // 32 bits
    static constexpr size_t kLogBlockSizeOffset = 0x18;     // 32 bits: 1024 << it
    static constexpr size_t kMagicOffset = 0x38;            // 16 bits
    static constexpr size_t kCompatFeaturesOffset = 0x5C;   // 32 bits
    static constexpr size_t kIncompatFeaturesOffset = 0x60; // 32 bits
    static constexpr size_t kRoCompatFeaturesOffset = 0x64; // 32 bits
    static constexpr size_t kBlocksCountHighOffset = 0x150; // 32 bits, with 64bit
    static constexpr uint16_t kMagic = 0xEF53;

    // Feature bits.
    static constexpr uint32_t kCompatJournal = 0x0004;
    static constexpr uint32_t kIncompatFiletype = 0x0002;
    static constexpr uint32_t kIncompatRecover = 0x0004;
    static constexpr uint32_t kIncompatMetaBg = 0x0010;
    static constexpr uint32_t kIncompat64Bit = 0x0080;
    static constexpr uint32_t kRoCompatSparseSuper = 0x0001;
    static constexpr uint32_t kRoCompatLargeFile = 0x0002;
    static constexpr uint32_t kRoCompatBtreeDir = 0x0004;
    static constexpr uint32_t kRoCompatBigalloc = 0x0200;
};
