/*
 * Tests CFAT32VolumeAccess against handmade FAT32 images in memory, whose default layout has
 * 512-byte sectors, 32 reserved sectors, two FATs of 1000 sectors and 8-sector clusters, with the
 * first FAT filled from kEntries. The in-memory device records every read and fails reads from a
 * chosen byte offset. Tests use these to check which bytes the constructor reads, how cluster and
 * sector numbers map onto device offsets, and how bad boot sectors and failed reads end
 * construction. Construction prints diagnostics, so each test captures stdout around it.
 */
#include "CHandmadeFat32.h"
#include "CMemoryDevice.h"
#include "CTempDir.h"
#include "volume/CFAT32VolumeAccess.h"
#include "volume/CVolumeOpenError.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// Assembles a little-endian 32-bit word; the top byte is widened to uint32_t before the shift by
// 24, so a set high bit cannot land in an int's sign bit.
uint32_t firstWord(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// Clusters not listed, such as 3 and 9, keep zero entries, so each free cluster sits next to used
// ones.
const std::map<uint32_t, uint32_t> kEntries = {
    {0, 0x0FFFFFF8}, {1, 0x0FFFFFFF}, {2, 0x0FFFFFFF}, {4, 0x10000000},
    {5, 0x00000006}, {6, 0x0FFFFFF7}, {7, 0x01000000}, {8, 0x00000100},
};

class Fat32VolumeAccess : public ::testing::Test {
protected:
    void SetUp() override {
        // The device is shared so the test can still inspect its reads and set failFrom after the
        // access object holds it.
        device = std::make_shared<CMemoryDevice>(CHandmadeFat32::make(tagFat32Layout{}, kEntries));
        ::testing::internal::CaptureStdout();
        access = std::make_unique<CFAT32VolumeAccess>(device);
        output = ::testing::internal::GetCapturedStdout();
        // Clearing the log drops the boot sector and FAT reads done by construction, so each test
        // sees only the reads it causes.
        device->reads.clear();
    }
    std::shared_ptr<CMemoryDevice> device;
    std::unique_ptr<CFAT32VolumeAccess> access;
    std::string output;
};

TEST_F(Fat32VolumeAccess, ReportsGeometryAndDiagnosticLines) {
    EXPECT_EQ(output,
              "Sector size is 512 bytes\nBoot sector size = 90 Bytes\nReading FATs Data...DONE!\n");
    EXPECT_EQ(access->getSectorSize(), 512u);
    EXPECT_EQ(access->getClusterSize(), 4096u);
    // Every entry of one FAT, reserved ones and those past the last cluster included.
    EXPECT_EQ(access->getClusterCount(), 1000u * 512 / 4);
    EXPECT_EQ(access->sectorsPerCluster(), 8u);
    EXPECT_EQ(access->reservedSectors(), 32u);
    EXPECT_EQ(access->numberOfFats(), 2u);
    EXPECT_EQ(access->sectorsPerFat(), 1000u);
    // 1002 is cluster 2 plus the 1000 whole clusters the data area holds.
    EXPECT_EQ(access->firstClusterPastDevice(), 1002u);
    EXPECT_TRUE(std::equal(access->bootSectorBytes().begin(), access->bootSectorBytes().end(),
                           device->bytes.begin()));
}

TEST(Fat32VolumeAccessLoad, ReadsTheWholeFirstFatWithOneRead) {
    auto device = std::make_shared<CMemoryDevice>(CHandmadeFat32::make(tagFat32Layout{}, kEntries));
    ::testing::internal::CaptureStdout();
    CFAT32VolumeAccess access(device);
    ::testing::internal::GetCapturedStdout();
    // The boot sector comes first, then the entire first FAT in one read starting after the 32
    // reserved sectors; the second FAT copy is never read.
    ASSERT_EQ(device->reads.size(), 2u);
    EXPECT_EQ(device->reads[0], (CMemoryDevice::tagRead{0, 512}));
    EXPECT_EQ(device->reads[1], (CMemoryDevice::tagRead{32 * 512, 1000 * 512}));
}

TEST_F(Fat32VolumeAccess, ClusterIsUsedWhenItsWholeEntryIsNonZero) {
    EXPECT_TRUE(access->isClusterUsed(0));
    EXPECT_TRUE(access->isClusterUsed(1));
    EXPECT_TRUE(access->isClusterUsed(2));  // end of chain
    EXPECT_FALSE(access->isClusterUsed(3)); // zero: free
    EXPECT_TRUE(access->isClusterUsed(4));  // only the upper reserved bits set
    EXPECT_TRUE(access->isClusterUsed(5));  // next-cluster number
    EXPECT_TRUE(access->isClusterUsed(6));  // bad cluster
    EXPECT_TRUE(access->isClusterUsed(7));  // entries are read little-endian, whole
    EXPECT_TRUE(access->isClusterUsed(8));
    EXPECT_FALSE(access->isClusterUsed(9)); // the second FAT copy is not consulted
    // Cluster 1001 is the last one on the device and its entry is zero, so it is free.
    EXPECT_FALSE(access->isClusterUsed(1001));
}

// Clusters the device cannot hold must read as used, or a sweep would try to read sectors that do
// not exist.
TEST_F(Fat32VolumeAccess, ClustersPastTheDeviceEndCountAsUsed) {
    // The FAT has zero entries up to 127999, but the device ends after cluster 1001.
    for (uint32_t cluster : {1002u, 1003u, 50000u, 127999u})
        EXPECT_TRUE(access->isClusterUsed(cluster)) << cluster;
    EXPECT_TRUE(access->isClusterUsed(128000)); // beyond the FAT
}

TEST_F(Fat32VolumeAccess, NumbersSectorsFromTheFirstFat) {
    // Sectors are counted from the first FAT, so cluster 2 lies after both FATs at 2 * 1000 =
    // 2000, and cluster 5 at 2000 + 3 * 8 = 2024.
    EXPECT_EQ(access->clusterToSector(2), 2000u);
    EXPECT_EQ(access->clusterToSector(5), 2024u);
    EXPECT_EQ(access->clusterToSector(1001), 2000u + 8 * 999);
}

TEST_F(Fat32VolumeAccess, ReadClustersReadsWholeClustersAtTheirDeviceSectors) {
    std::vector<unsigned char> buffer(2 * 4096, 0xEE);
    ASSERT_TRUE(access->readClusters(5, 6, buffer.data()));
    ASSERT_EQ(device->reads.size(), 1u);
    // The device offset adds back the 32 reserved sectors: 2024 + 32 = 2056, and clusters 5 and 6
    // are 16 sectors fetched in one read.
    EXPECT_EQ(device->reads[0], (CMemoryDevice::tagRead{2056ull * 512, 16 * 512}));
    // The handmade image stamps each sector with its device sector number in its first word, which
    // shows that the right sectors landed in order.
    for (uint32_t k = 0; k < 16; ++k)
        EXPECT_EQ(firstWord(&buffer[k * 512]), 2056 + k);
}

TEST_F(Fat32VolumeAccess, ReadSectorsSkipsTheReservedSectors) {
    std::vector<unsigned char> buffer(512);
    // Sector 0 is the first FAT sector, at device sector 32.
    ASSERT_TRUE(access->readSectors(0, 0, buffer.data()));
    EXPECT_EQ(device->reads.back(), (CMemoryDevice::tagRead{32 * 512, 512}));
    EXPECT_EQ(firstWord(buffer.data()), 0x0FFFFFF8u); // FAT entry 0, not the boot sector
    // Sector 2007 maps to device sector 2007 + 32 = 2039.
    ASSERT_TRUE(access->readSectors(2007, 2007, buffer.data()));
    EXPECT_EQ(firstWord(buffer.data()), 2039u);
}

TEST_F(Fat32VolumeAccess, ReadFailureIsReportedAndReadPastTheEndGivesZeros) {
    std::vector<unsigned char> buffer(4096, 0xEE);
    // Cluster 1002 lies past the device end; the read still succeeds and fills the buffer with
    // zeros.
    ASSERT_TRUE(access->readClusters(1002, 1002, buffer.data()));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char c) { return c == 0; }));

    // A failFrom of 0 makes every device read fail.
    device->failFrom = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(access->readClusters(2, 2, buffer.data()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error reading from the device, Code: 0x5\n");
}

TEST(Fat32VolumeAccessLoad, ReservedClustersStayUsedWhenTheirEntriesAreZero) {
    auto device = std::make_shared<CMemoryDevice>(CHandmadeFat32::make(tagFat32Layout{}, {}));
    ::testing::internal::CaptureStdout();
    CFAT32VolumeAccess access(device);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(access.isClusterUsed(0));
    EXPECT_TRUE(access.isClusterUsed(1));
    EXPECT_FALSE(access.isClusterUsed(2));
}

TEST(Fat32VolumeAccessLoad, PartialLastClusterCountsAsUsed) {
    tagFat32Layout layout;
    // With 85 data sectors, clusters 2 to 11 are whole, and the partial twelfth cluster is treated
    // like space past the device.
    layout.dataSectors = 8 * 10 + 5; // ten whole clusters and part of an eleventh
    auto device = std::make_shared<CMemoryDevice>(CHandmadeFat32::make(layout, {}));
    ::testing::internal::CaptureStdout();
    CFAT32VolumeAccess access(device);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(access.firstClusterPastDevice(), 12u);
    EXPECT_FALSE(access.isClusterUsed(11));
    EXPECT_TRUE(access.isClusterUsed(12));
}

TEST(Fat32VolumeAccessLoad, OtherSectorSizes) {
    tagFat32Layout layout;
    layout.sectorSize = layout.declaredSectorSize = 4096;
    layout.fatSectors = 10;
    layout.sectorsPerCluster = 1;
    layout.dataSectors = 100;
    auto device =
        std::make_shared<CMemoryDevice>(CHandmadeFat32::make(layout, {{2, 0x0FFFFFFF}}), 4096);
    ::testing::internal::CaptureStdout();
    CFAT32VolumeAccess access(device);
    EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind("Sector size is 4096 bytes\n", 0), 0u);
    // The count is every entry in one FAT: 10 sectors * 4096 / 4 = 10240.
    EXPECT_EQ(access.getClusterCount(), 10u * 4096 / 4);
    EXPECT_EQ(access.getClusterSize(), 4096u);
    EXPECT_EQ(access.firstClusterPastDevice(), 102u);
    EXPECT_TRUE(access.isClusterUsed(2));
    EXPECT_FALSE(access.isClusterUsed(3));
    std::vector<unsigned char> buffer(4096);
    ASSERT_TRUE(access.readClusters(3, 3, buffer.data()));
    // Cluster 3 is the second data cluster, so it sits at 32 reserved sectors + 2 FATs of 10
    // sectors + 1 = device sector 53.
    EXPECT_EQ(firstWord(buffer.data()), 32u + 20 + 1);
}

struct tagBadBoot {
    const char* name;
    void (*change)(std::vector<unsigned char>&);
    const char* reason;
};

class Fat32BadBootSector : public ::testing::TestWithParam<tagBadBoot> {};

// Each parameter corrupts a valid image. Construction must throw with the fixed message and a
// reason containing the expected phrase, and it must stop before reading any FAT.
TEST_P(Fat32BadBootSector, FailsConstructionWithoutReadingTheFat) {
    tagFat32Layout layout;
    layout.dataSectors = 80;
    auto device = std::make_shared<CMemoryDevice>(CHandmadeFat32::make(layout, {}));
    GetParam().change(device->bytes);
    ::testing::internal::CaptureStdout();
    try {
        CFAT32VolumeAccess access(device);
        ::testing::internal::GetCapturedStdout();
        FAIL() << "construction succeeded";
    } catch (const CVolumeOpenError& e) {
        ::testing::internal::GetCapturedStdout();
        EXPECT_STREQ(e.what(), "Error Creating accessing the volume");
        EXPECT_NE(e.reason().find(GetParam().reason), std::string::npos) << e.reason();
    }
    EXPECT_EQ(device->reads.size(), 1u); // the boot sector only
}

using Bytes = std::vector<unsigned char>;
// The resize cases cut the device short: at 1000 sectors the device ends inside the first FAT, and
// at 32 + 2000 + 7 sectors the data area is 7 sectors, less than one 8-sector cluster. In
// FatTooSmallForTheData, one-sector FATs move the data area to sector 34, so 2078 sectors remain,
// or 259 clusters, but the FAT has only 128 entries.
const tagBadBoot kBadBoots[] = {
    {"ZeroSectorsPerCluster", [](Bytes& b) { b[0x0D] = 0; }, "0 sectors per cluster"},
    {"ZeroReservedSectors", [](Bytes& b) { CHandmadeFat32::put16(b, 0x0E, 0); },
     "0 reserved sectors"},
    {"ZeroFats", [](Bytes& b) { b[0x10] = 0; }, "0 FATs"},
    {"ZeroSectorsPerFat", [](Bytes& b) { CHandmadeFat32::put32(b, 0x24, 0); }, "0 sectors per FAT"},
    {"Fat16BootSector", [](Bytes& b) { CHandmadeFat32::put16(b, 0x16, 200); }, "FAT12 or FAT16"},
    {"OtherSectorSize", [](Bytes& b) { CHandmadeFat32::put16(b, 0x0B, 4096); },
     "4096-byte sectors"},
    {"HugeFat", [](Bytes& b) { CHandmadeFat32::put32(b, 0x24, 0xFFFFFFFF); }, "more than a FAT32"},
    {"FatLargerThanDevice", [](Bytes& b) { CHandmadeFat32::put32(b, 0x24, 300000); },
     "past the end of the device"},
    {"ManyFats", [](Bytes& b) { b[0x10] = 255; }, "past the end of the device"},
    {"DeviceEndsInsideTheFats", [](Bytes& b) { b.resize(1000 * 512); },
     "past the end of the device"},
    {"NoWholeDataCluster", [](Bytes& b) { b.resize((32 + 2000 + 7) * 512); },
     "past the end of the device"},
    // Geometry no FAT32 volume can have: refused, not swept in the wrong place.
    {"ThreeSectorsPerCluster", [](Bytes& b) { b[0x0D] = 3; }, "3 sectors per cluster, which is"},
    {"SectorsPerCluster255", [](Bytes& b) { b[0x0D] = 255; }, "not a power of two"},
    {"FatTooSmallForTheData", [](Bytes& b) { CHandmadeFat32::put32(b, 0x24, 1); },
     "is too small for the"},
    {"ZeroBytesPerSector", [](Bytes& b) { CHandmadeFat32::put16(b, 0x0B, 0); },
     "gives 0 bytes per sector"},
    {"OneBytePerSector", [](Bytes& b) { CHandmadeFat32::put16(b, 0x0B, 1); },
     "gives 1 bytes per sector"},
    {"BytesPerSector65535", [](Bytes& b) { CHandmadeFat32::put16(b, 0x0B, 65535); },
     "gives 65535 bytes per sector"},
};

// Each instance is named after its table entry, so a failure names the corrupted field.
INSTANTIATE_TEST_SUITE_P(Values, Fat32BadBootSector, ::testing::ValuesIn(kBadBoots),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Fat32VolumeAccessLoad, FailedReadsFailConstruction) {
    auto device = std::make_shared<CMemoryDevice>(CHandmadeFat32::make(tagFat32Layout{}, {}));
    // The boot sector read fails, so construction throws before reaching the FAT.
    device->failFrom = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(CFAT32VolumeAccess{device}, CVolumeOpenError);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Error reading from the file 0x5\n"),
              std::string::npos);

    // The boot sector reads normally, but the FAT read runs into the failing offset, and the error
    // follows the progress text.
    device->failFrom = 40 * 512; // inside the first FAT
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(CFAT32VolumeAccess{device}, CVolumeOpenError);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                  "Reading FATs Data...Error reading from the device, Code: 0x5\n"),
              std::string::npos);

    // With fewer bytes than one sector and no failing offset, the boot sector read comes up short
    // and construction still throws.
    device->bytes.resize(100); // smaller than one sector
    device->failFrom = UINT64_MAX;
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(CFAT32VolumeAccess{device}, CVolumeOpenError);
    ::testing::internal::GetCapturedStdout();
}

TEST(Fat32VolumeAccessLoad, OpensByPath) {
    CTempDir dir;
    CTempDir::writeFile(dir.file("fat32.img"), CHandmadeFat32::make(tagFat32Layout{}, kEntries));
    ::testing::internal::CaptureStdout();
    CFAT32VolumeAccess access(dir.file("fat32.img"));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(access.getClusterCount(), 128000u);
    EXPECT_FALSE(access.isClusterUsed(3));

    ::testing::internal::CaptureStdout();
    // Opening a path that does not exist throws the same open error as a failed read.
    EXPECT_THROW(CFAT32VolumeAccess(dir.file("missing.img")), CVolumeOpenError);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Error opening connection to drive"),
              std::string::npos);
}

} // namespace
