#pragma once

#include <cstddef>
#include <cstdint>

// The on-disk layout of FAT12, FAT16 and FAT32 as this program reads it.
// Every offset is from the start of the structure named; all fields are
// little-endian.

// The boot sector and its BIOS parameter block.
struct tagFatBoot {
    static constexpr uint32_t kSize = 512;
    static constexpr size_t kOemNameOffset = 0x03;
    static constexpr size_t kBytesPerSectorOffset = 0x0B;    // 16 bits
    static constexpr size_t kSectorsPerClusterOffset = 0x0D; // 8 bits
    static constexpr size_t kReservedSectorsOffset = 0x0E;   // 16 bits
    static constexpr size_t kNumberOfFatsOffset = 0x10;      // 8 bits
    static constexpr size_t kRootEntriesOffset = 0x11;       // 16 bits, FAT12/16
    static constexpr size_t kTotalSectors16Offset = 0x13;    // 16 bits, 0: see 32
    static constexpr size_t kMediaOffset = 0x15;             // 8 bits
    static constexpr size_t kSectorsPerFat16Offset = 0x16;   // 16 bits, 0 on FAT32
    static constexpr size_t kTotalSectors32Offset = 0x20;    // 32 bits
    static constexpr size_t kSectorsPerFat32Offset = 0x24;   // 32 bits, FAT32
    static constexpr size_t kRootClusterOffset = 0x2C;       // 32 bits, FAT32
    static constexpr size_t kSignatureOffset = 0x1FE;        // 0x55 0xAA
    // The cluster counts that decide the width of the table's entries.
    static constexpr uint32_t kMinFat16Clusters = 4085;
    static constexpr uint32_t kMinFat32Clusters = 65525;
    // The number of the first cluster of the data area.
    static constexpr uint32_t kFirstDataCluster = 2;
};

// A directory entry (short name form).
struct tagFatDirEntry {
    static constexpr uint32_t kSize = 32;
    static constexpr size_t kAttributeOffset = 0x0B;   // 8 bits
    static constexpr size_t kClusterHighOffset = 0x14; // 16 bits, FAT32
    static constexpr size_t kClusterLowOffset = 0x1A;  // 16 bits
    static constexpr unsigned char kEndMarker = 0x00;  // first byte: no entries follow
    static constexpr unsigned char kDeleted = 0xE5;    // first byte: a deleted entry
    static constexpr unsigned char kAttrLongName = 0x0F;
    static constexpr unsigned char kAttrDirectory = 0x10;
    static constexpr unsigned char kAttrReservedBits = 0xC0;
};
