/*
 * Tests CNTFSVolumeAccess, which answers cluster questions from an in-use bitmap and reads a
 * device, and CNTFSAccessBuilder, which builds one from a volume. The access tests pass the
 * geometry and bitmap directly and check bit order, free counts, read offsets past 4 GiB, tracing
 * and the lifetime of a borrowed bitmap. The builder tests change parts of CNtfsTestImage's
 * standard volume, whose first 24 clusters are in use. They then check the resulting counts and
 * description, or the reason the build gives for refusing.
 */
#include "CNtfsTestImage.h"

#include "volume/CNTFSAccessBuilder.h"
#include "volume/CNTFSVolumeAccess.h"
#include "volume/CVolumeOpenError.h"

#include <gtest/gtest.h>

#include <cstring>

using Image = CNtfsTestImage;
using Record = CNtfsTestImage::CRecord;

namespace {

// Records the trace lines instead of writing them.
class CTracedAccess : public CNTFSVolumeAccess {
public:
    using CNTFSVolumeAccess::CNTFSVolumeAccess;
    // Lines given to debugLine, in order.
    std::vector<std::string> lines;

protected:
    void debugLine(const std::string& line) override { lines.push_back(line); }
};

// The what() text is the same for every refusal, so only reason() tells the cases apart; a
// successful build returns <built>, which no expected reason matches.
std::string reasonOf(const Image& image) {
    try {
        CNTFSAccessBuilder(image.device()).build();
    } catch (const CVolumeOpenError& e) {
        EXPECT_STREQ(e.what(), "Error Creating accessing the volume");
        return e.reason();
    }
    return "<built>";
}

} // namespace

// Arguments are sectors per cluster, cluster size, cluster count, sector size, device and bitmap,
// so clusterToSector(3) is 24. Bits run from the low end of each byte: 0x01 marks cluster 0, 0x80
// cluster 15, 0xFF clusters 16 to 23, giving 10 used of 30.
TEST(NtfsVolumeAccess, AnswersFromTheBitmap) {
    const uint8_t bitmap[] = {0x01, 0x80, 0xFF, 0x00};
    auto device = std::make_shared<CMemoryDevice>(std::vector<unsigned char>(), 512, 1ull << 20);
    CNTFSVolumeAccess access(8, 4096, 30, 512, device, bitmap);
    EXPECT_EQ(access.getClusterCount(), 30u);
    EXPECT_EQ(access.getClusterSize(), 4096u);
    EXPECT_EQ(access.getSectorSize(), 512u);
    EXPECT_TRUE(access.isClusterUsed(0));
    for (uint32_t n = 1; n <= 7; ++n)
        EXPECT_FALSE(access.isClusterUsed(n)) << n;
    EXPECT_FALSE(access.isClusterUsed(8)); // bit 0 of the second byte
    EXPECT_TRUE(access.isClusterUsed(15));
    EXPECT_TRUE(access.isClusterUsed(16));
    EXPECT_FALSE(access.isClusterUsed(29));
    EXPECT_EQ(access.countFreeClusters(), 30u - 10u);
    EXPECT_EQ(access.clusterToSector(3), 24u);

    const uint8_t high[] = {0x80};
    CNTFSVolumeAccess other(8, 4096, 8, 512, device, high);
    EXPECT_TRUE(other.isClusterUsed(7));
    EXPECT_FALSE(other.isClusterUsed(0));
    EXPECT_EQ(other.countFreeClusters(), 7u);
}

// Both read calls take a first and a last index, both included: clusters 3 to 4 are 8192 bytes at
// 12288, and sectors 100 to 103 are 2048 bytes at 51200.
TEST(NtfsVolumeAccess, ReadsAtTrue64BitOffsetsAndTracesSectorReads) {
    std::vector<unsigned char> bytes(64 * 1024);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 13);
    auto device = std::make_shared<CMemoryDevice>(bytes, 512, 8ull << 30);
    const uint8_t bitmap[1] = {};
    CTracedAccess access(8, 4096, 8, 512, device, bitmap);
    std::vector<unsigned char> buffer(8192);

    ASSERT_TRUE(access.readClusters(3, 4, buffer.data()));
    ASSERT_EQ(device->reads.size(), 1u);
    EXPECT_EQ(device->reads[0].offset, 12288u);
    EXPECT_EQ(device->reads[0].length, 8192u);
    EXPECT_EQ(std::memcmp(buffer.data(), bytes.data() + 12288, 8192), 0);
    EXPECT_TRUE(access.lines.empty());

    ASSERT_TRUE(access.readSectors(100, 103, buffer.data()));
    EXPECT_EQ(device->reads[1].offset, 100u * 512);
    EXPECT_EQ(device->reads[1].length, 2048u);
    ASSERT_EQ(access.lines.size(), 1u);
    EXPECT_EQ(access.lines[0], "CNTFSVolumeAccess::readSectors(DWORD 开始100,结束103");

    // Sector 2^23 + 1 lies at 2^32 + 512 and cluster 2^20 + 1 at 2^32 + 4096, so the offsets must
    // be reckoned in 64 bits.
    ASSERT_TRUE(access.readSectors((1u << 23) + 1, (1u << 23) + 1, buffer.data()));
    EXPECT_EQ(device->reads[2].offset, (1ull << 32) + 512);
    ASSERT_TRUE(access.readClusters((1u << 20) + 1, (1u << 20) + 1, buffer.data()));
    EXPECT_EQ(device->reads[3].offset, (1ull << 32) + 4096);
}

// The access gets a raw pointer into the vector along with the shared pointer owning it, so the
// bitmap outlives the test's reference and is freed only with the access.
TEST(NtfsVolumeAccess, KeepsWhatItBorrowsAlive) {
    auto keeper = std::make_shared<std::vector<uint8_t>>(1, 0x01);
    std::weak_ptr<std::vector<uint8_t>> watch = keeper;
    auto device = std::make_shared<CMemoryDevice>(std::vector<unsigned char>(4096));
    auto access =
        std::make_unique<CNTFSVolumeAccess>(1, 512, 8, 512, device, keeper->data(), keeper);
    keeper.reset();
    EXPECT_TRUE(access->isClusterUsed(0));
    access.reset();
    EXPECT_TRUE(watch.expired());
}

// Clusters 0 to 23 plus 40 make 25 used and 39 free; clusterToSector(5) is 40 at 8 sectors per
// cluster.
TEST(NtfsAccessBuilder, BuildsTheAccessFromTheVolumeBitmap) {
    Image image = Image::standardVolume(64);
    image.setClusterUsed(40);
    CNTFSAccessBuilder builder(image.device());
    std::unique_ptr<CNTFSVolumeAccess> access = builder.build();
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->getClusterCount(), 64u);
    EXPECT_EQ(access->getClusterSize(), 4096u);
    EXPECT_EQ(access->getSectorSize(), 512u);
    EXPECT_EQ(access->clusterToSector(5), 40u);
    EXPECT_TRUE(access->isClusterUsed(23));
    EXPECT_FALSE(access->isClusterUsed(24));
    EXPECT_TRUE(access->isClusterUsed(40));
    EXPECT_EQ(builder.version(), 0x0301);
    EXPECT_EQ(builder.freeClusters(), 64u - 25u);
    EXPECT_EQ(builder.describe(),
              "NTFS 3.1, 512-byte sectors, 4096-byte clusters, 64 clusters, 39 free");
}

// The total sectors are written little-endian at boot sector bytes 0x28 to 0x2F, and the remainder
// is dropped: 1000 / 8 and 1007 / 8 both give 125. The $Bitmap becomes one cluster at LCN 20 (run
// 0x11, 0x01, 0x14) of 16 bytes, which is 128 bits.
TEST(NtfsAccessBuilder, CountsClustersFromTheTotalSectors) {
    for (uint64_t sectors : {1000u, 1007u}) {
        Image::tagGeometry g;
        g.totalSectors = sectors;
        Image image = Image::standardVolume(64);
        image.geometry.totalSectors = sectors;
        for (int i = 0; i < 8; ++i)
            image.bytes[0x28 + i] = (sectors >> (8 * i)) & 0xFF;
        image.putRecord(6, Record().nonResident(0x80, {0x11, 0x01, 0x14}, 0, 16));
        CNTFSAccessBuilder builder(image.device(1 << 20));
        EXPECT_EQ(builder.build()->getClusterCount(), 125u);
    }
}

// 65536 and 65546 bitmap bytes cover 524288 and 524368 clusters, held in 16 or 17 clusters at LCN
// 20; the 24 metadata clusters and the last cluster are in use.
TEST(NtfsAccessBuilder, LoadsTheBitmapIn65536BytePieces) {
    for (uint64_t bitmapBytes : {65536ull, 65536ull + 10}) {
        SCOPED_TRACE(bitmapBytes);
        const uint64_t clusters = bitmapBytes * 8;
        Image image = Image::standardVolume(64);
        for (int i = 0; i < 8; ++i)
            image.bytes[0x28 + i] = ((clusters * 8) >> (8 * i)) & 0xFF;
        const uint8_t bitmapClusters = static_cast<uint8_t>((bitmapBytes + 4095) / 4096);
        image.putRecord(6, Record().nonResident(0x80, {0x11, bitmapClusters, 0x14},
                                                bitmapClusters - 1, bitmapBytes));
        image.putBytes(image.bitmapOffset + bitmapBytes - 1, {0x80}); // the last cluster
        auto device = image.device(clusters * 4096);
        CNTFSAccessBuilder builder(device);
        std::unique_ptr<CNTFSVolumeAccess> access = builder.build();
        EXPECT_EQ(access->getClusterCount(), clusters);
        EXPECT_TRUE(access->isClusterUsed(static_cast<uint32_t>(clusters - 1)));
        EXPECT_FALSE(access->isClusterUsed(static_cast<uint32_t>(clusters - 2)));
        EXPECT_EQ(builder.freeClusters(), clusters - 25);
        // One read of 16 whole clusters per full piece, and one partial
        // cluster for a piece of 10 bytes.
        size_t bitmapReads = 0;
        // Only reads within the 17 clusters the larger bitmap spans are counted.
        for (const auto& read : device->reads)
            if (read.offset >= image.bitmapOffset && read.offset < image.bitmapOffset + 17 * 4096)
                ++bitmapReads;
        EXPECT_EQ(bitmapReads, bitmapBytes == 65536 ? 1u : 2u);
    }
}

// Byte 3 holds the boot sector's eight-byte name; attribute 0x70 of record 3 holds the major
// version at byte 8; records are 1024 bytes apart, so the torn case overwrites record 6's
// signature; flag 0x800 marks compressed data; 7 bytes give 56 bits; run 0x21, 0x01, 0x00, 0x40
// puts a cluster at LCN 0x4000.
TEST(NtfsAccessBuilder, ExplainsWhyItCannotSweep) {
    struct Case {
        const char* what;
        void (*spoil)(Image&);
        const char* reason;
    } cases[] = {
        {"not NTFS", [](Image& i) { std::memcpy(i.bytes.data() + 3, "EXFAT   ", 8); },
         "not an NTFS volume (the boot sector does not name NTFS)"},
        {"version 2.0",
         [](Image& i) {
             std::vector<uint8_t> info(12);
             info[8] = 2;
             i.putRecord(3, Record().resident(0x70, info));
         },
         "NTFS version 2.0 is below 3.0"},
        {"record 6 torn",
         [](Image& i) { std::memcpy(i.bytes.data() + i.mftOffset() + 6 * 1024, "BAAD", 4); },
         "the $Bitmap record (MFT record 6) cannot be read"},
        {"record 6 compressed",
         [](Image& i) {
             i.putRecord(6, Record().standardInformation(0x800).nonResident(
                                0x80, {0x11, 0x01, 0x14}, 0, 8));
         },
         "the attributes of the $Bitmap record cannot be read (damaged, compressed or "
         "encrypted)"},
        {"only a named data attribute",
         [](Image& i) {
             i.putRecord(6, Record().nonResident(0x80, {0x11, 0x01, 0x14}, 0, 8, u"x"));
         },
         "the $Bitmap record has no unnamed data attribute"},
        {"bitmap shorter than the volume",
         [](Image& i) {
             i.putRecord(6, Record().nonResident(0x80, {0x11, 0x01, 0x14}, 0, 7));
         },
         "the $Bitmap holds 56 bits, fewer than the volume's 64 clusters"},
        {"empty bitmap", [](Image& i) { i.putRecord(6, Record().resident(0x80, {})); },
         "the $Bitmap holds 0 bits, fewer than the volume's 64 clusters"},
        {"bitmap clusters off the device",
         [](Image& i) {
             i.putRecord(6, Record().nonResident(0x80, {0x21, 0x01, 0x00, 0x40}, 0, 8));
         },
         "the $Bitmap data cannot be read at byte 0"},
        {"no clusters", [](Image& i) { std::memset(i.bytes.data() + 0x28, 0, 8); },
         "the NTFS volume has no clusters on this device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image = Image::standardVolume(64);
        c.spoil(image);
        EXPECT_EQ(reasonOf(image), c.reason);
    }
}

// 300 clusters minus 24 in use leave 276 free, while volumeClusters keeps the boot sector's 512.
TEST(NtfsAccessBuilder, SweepsOnlyWhatTheDeviceHolds) {
    // The boot sector claims 512 clusters; the device holds 300.
    Image image = Image::standardVolume(512);
    CNTFSAccessBuilder builder(image.device(300 * 4096));
    EXPECT_EQ(builder.build()->getClusterCount(), 300u);
    EXPECT_EQ(builder.volumeClusters(), 512u);
    EXPECT_EQ(builder.describe(), "NTFS 3.1, 512-byte sectors, 4096-byte clusters, 300 clusters, "
                                  "276 free (the volume claims 512)");
}
