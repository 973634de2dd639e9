// The records of deleted files that still list their data: which ones the
// MFT walk gives, with which runs, and which the NTFS access offers (only
// runs over free clusters of the volume). Hostile records are passed over.
#include "CNtfsTestImage.h"

#include "ntfs/CDeletedDataFinder.h"
#include "ntfs/CNTFSVolume.h"
#include "volume/CNTFSAccessBuilder.h"
#include "volume/CNTFSVolumeAccess.h"

#include <gtest/gtest.h>

using Image = CNtfsTestImage;
using Record = CNtfsTestImage::CRecord;
using Runs = std::vector<std::pair<uint64_t, uint64_t>>; // (lcn, clusters)

namespace {

constexpr uint64_t kRecord = 20;

Record deleted(Record record) {
    record.headerFlags = 0;
    return record;
}

// The deleted data the walk gives for a volume whose record kRecord is put
// by the test.
std::vector<tagDeletedData> walk(const Image& image) {
    CNTFSVolume volume(image.device());
    EXPECT_TRUE(volume.IsReady());
    std::vector<tagDeletedData> found;
    EXPECT_TRUE(CDeletedDataFinder(volume).forEach([&](const tagDeletedData& data) {
        found.push_back(data);
        return true;
    }));
    return found;
}

Runs runsOf(const tagDeletedData& data) {
    Runs runs;
    for (const tagDataRun_Entry& run : data.runs)
        runs.emplace_back(uint64_t(run.lcn), run.clusters);
    return runs;
}

struct tagRecordCase {
    const char* name;
    Record record;
    bool listed;
    Runs runs = {};
};

} // namespace

TEST(NtfsDeletedData, ListsTheRunsOfDeletedRecordsOnly) {
    // Two clusters at 40, then one at 30 (out of order), 10000 bytes.
    const std::vector<uint8_t> outOfOrder = {0x11, 0x02, 0x28, 0x11, 0x01, 0xF6};
    std::vector<uint8_t> truncated(24, 0xFF);
    truncated[0] = 0x88;
    const tagRecordCase cases[] = {
        {"deleted, pieces out of order",
         deleted(Record().standardInformation().nonResident(0x80, outOfOrder, 2, 10000)),
         true,
         {{40, 2}, {30, 1}}},
        {"clusters past the data are not its bytes",
         deleted(Record().nonResident(0x80, {0x11, 0x02, 0x28, 0x11, 0x01, 0xF6}, 2, 8000)),
         true,
         {{40, 2}}},
        {"in use", Record().nonResident(0x80, outOfOrder, 2, 10000), false},
        {"resident data", deleted(Record().resident(0x80, {0xFF, 0xD8, 0xFF})), false},
        {"named data only", deleted(Record().nonResident(0x80, outOfOrder, 2, 10000, u"s")), false},
        {"a sparse run",
         deleted(Record().nonResident(0x80, {0x11, 0x01, 0x28, 0x01, 0x02}, 2, 10000)), false},
        {"runs shorter than the data", deleted(Record().nonResident(0x80, outOfOrder, 2, 20000)),
         false},
        {"not starting at VCN 0", deleted(Record().nonResident(0x80, outOfOrder, 3, 10000, u"", 1)),
         false},
        {"empty", deleted(Record().nonResident(0x80, {}, ~0ull, 0)), false},
        {"runs cut off by the attribute's end",
         deleted(Record().nonResident(0x80, truncated, 2, 10000)), false},
        {"a cluster before the volume",
         deleted(Record().nonResident(0x80, {0x11, 0x01, 0x80}, 0, 100)), false},
        {"a count past the last VCN",
         deleted(Record().nonResident(
             0x80, {0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0x01}, 2, 10000)),
         false},
    };
    for (const tagRecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = Image::standardVolume();
        image.putRecord(kRecord, c.record);
        const std::vector<tagDeletedData> found = walk(image);
        ASSERT_EQ(found.size(), c.listed ? 1u : 0u);
        if (c.listed) {
            EXPECT_EQ(found[0].record, kRecord);
            EXPECT_EQ(runsOf(found[0]), c.runs);
        }
    }
}

TEST(NtfsDeletedData, PassesOverDamagedRecords) {
    Image image = Image::standardVolume();
    const Record good = deleted(Record().nonResident(0x80, {0x11, 0x02, 0x28}, 1, 5000));
    image.putRecord(kRecord, good);
    image.putRecord(kRecord + 1, good);
    image.putRecord(kRecord + 2, good);
    // A wrong update sequence value at the end of the first stride, and an
    // update sequence offset past the record.
    const uint64_t at = image.mftOffset() + (kRecord + 1) * image.recordSize();
    image.putBytes(at + 510, {0x00, 0x00});
    image.putBytes(image.mftOffset() + (kRecord + 2) * image.recordSize() + 4, {0xF0, 0x03});
    const std::vector<tagDeletedData> found = walk(image);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].record, kRecord);
}

namespace {

// A forged record of runs runs of 30 free clusters, from cluster 30 and
// 31 in turn (an offset of 0 would make a sparse run): each run would be
// tested over again.
std::vector<uint8_t> sameClustersOver(uint32_t runs) {
    std::vector<uint8_t> bytes = {0x11, 30, 30};
    for (uint32_t k = 1; k < runs; ++k)
        bytes.insert(bytes.end(), {0x11, 30, uint8_t(k % 2 ? 0x01 : 0xFF)});
    return bytes;
}

} // namespace

TEST(NtfsDeletedData, TheAccessOffersOnlyRunsOverFreeSweptClusters) {
    struct tagCase {
        const char* name;
        std::vector<uint8_t> runs; // 3 clusters, 10000 bytes
        uint32_t usedCluster;      // marked in use (0: none beyond the metadata)
        bool offered;
        uint64_t lastVcn = 2;
        uint64_t size = 10000;
    } cases[] = {
        {"free", {0x11, 0x02, 0x28, 0x11, 0x01, 0xF6}, 0, true},
        {"one cluster in use again", {0x11, 0x02, 0x28, 0x11, 0x01, 0xF6}, 41, false},
        {"past the volume's clusters", {0x11, 0x02, 0x28, 0x11, 0x01, 0x30}, 0, false},
        {"a cluster in two runs", {0x11, 0x02, 0x28, 0x11, 0x01, 0x01}, 0, false},
        {"170 runs over the same clusters", sameClustersOver(170), 0, false, 170 * 30 - 1,
         170 * 30 * 4096},
    };
    for (const tagCase& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = Image::standardVolume();
        image.putRecord(kRecord, deleted(Record().nonResident(0x80, c.runs, c.lastVcn, c.size)));
        if (c.usedCluster)
            image.setClusterUsed(c.usedCluster);
        auto access = CNTFSAccessBuilder(image.device()).build();
        std::vector<tagListedFile> offered;
        access->forEachListedDeletedFile([&](const tagListedFile& file) {
            offered.push_back(file);
            return true;
        });
        ASSERT_EQ(offered.size(), c.offered ? 1u : 0u);
        if (c.offered) {
            EXPECT_EQ(offered[0].length, 10000u);
            EXPECT_EQ(offered[0].runs, (Runs{{40, 2}, {30, 1}}));
        }
    }
}

TEST(NtfsDeletedData, FreeStretchesAreFoundAsClusterByCluster) {
    // Stretches of each kind, short and long, across bytes and words of
    // the bitmap (the first 24 clusters hold the metadata).
    Image image = Image::standardVolume(1024);
    for (uint32_t n : {30u, 31u, 64u, 65u, 127u, 512u, 1023u})
        image.setClusterUsed(n);
    for (uint32_t n = 200; n < 420; ++n)
        image.setClusterUsed(n);
    auto access = CNTFSAccessBuilder(image.device()).build();
    for (uint64_t from = 0; from <= 1024; from += 7)
        for (uint64_t to = from; to <= 1024; to += 13) {
            SCOPED_TRACE(std::to_string(from) + ".." + std::to_string(to));
            ASSERT_EQ(access->firstUsedCluster(from, to),
                      access->CVolumeAccess::firstUsedCluster(from, to));
            ASSERT_EQ(access->firstFreeCluster(from, to),
                      access->CVolumeAccess::firstFreeCluster(from, to));
        }
}

TEST(NtfsDeletedData, TheWalkEndsOnceItHasTestedTheVolumeSoManyTimesOver) {
    // 512 clusters; the MFT over clusters 4 to 203 (800 records), $Bitmap
    // moved out of its way to cluster 210. 200 deleted records list the
    // same 200 free clusters (300 to 499) each.
    constexpr uint32_t kClusters = 512, kRecords = 200, kRunClusters = 200;
    Image image = Image::standardVolume(kClusters);
    image.putRecord(
        0, Record().standardInformation().nonResident(0x80, {0x11, 0xC8, 0x04}, 199, 200 * 4096));
    image.putRecord(6, Record()
                           .standardInformation()
                           .resident(0x30, std::vector<uint8_t>(0x50))
                           .nonResident(0x80, {0x21, 0x01, 0xD2, 0x00}, 0, kClusters / 8));
    image.bitmapOffset = 210 * 4096;
    for (uint32_t n = 0; n < 216; ++n)
        image.setClusterUsed(n);
    for (uint32_t k = 0; k < kRecords; ++k)
        image.putRecord(100 + k,
                        deleted(Record().nonResident(0x80, {0x21, kRunClusters, 0x2C, 0x01},
                                                     kRunClusters - 1, kRunClusters * 4096)));
    auto access = CNTFSAccessBuilder(image.device()).build();
    uint32_t offered = 0;
    access->forEachListedDeletedFile([&](const tagListedFile& file) {
        EXPECT_EQ(file.runs, (Runs{{300, kRunClusters}}));
        ++offered;
        return true;
    });
    EXPECT_EQ(offered, CNTFSVolumeAccess::kMaxPassesPerWalk * kClusters / kRunClusters);
}
