/*
 * Tests CFreeSpaceMap's searches for free clusters near a sector. One test runs on a small
 * in-memory volume against a table of expected answers; the other uses a four-million-cluster
 * volume that counts per-cluster questions. clustersOf flattens each returned list of tagFilePiece
 * into cluster numbers and checks that every piece is whole clusters with no skip.
 */
#include "CMemoryVolumeAccess.h"
#include "carve/CFreeSpaceMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kPerCluster = 2;
constexpr uint32_t kSector = 512;
// Cluster c starts at sector 2c and holds 1024 bytes.
constexpr uint64_t kCluster = kPerCluster * kSector;

// The clusters the pieces cover, in order.
std::vector<uint64_t> clustersOf(const std::vector<tagFilePiece>& pieces) {
    std::vector<uint64_t> clusters;
    for (const tagFilePiece& piece : pieces) {
        // These are EXPECT rather than ASSERT, so a misaligned piece is reported and its clusters
        // still listed. For example, sector 8 with length 2048 gives clusters 4 and 5.
        EXPECT_EQ(piece.skip, 0u);
        EXPECT_EQ(piece.sector % kPerCluster, 0u);
        EXPECT_EQ(piece.length % kCluster, 0u);
        for (uint64_t k = 0; k < piece.length / kCluster; ++k)
            clusters.push_back(piece.sector / kPerCluster + k);
    }
    return clusters;
}

} // namespace

// The free clusters around a sector, over stretches of used ones, up to the
// bytes asked for and the volume's end.
TEST(FreeSpaceMap, FreeClustersAroundASectorPassOverUsedStretches) {
    CMemoryVolumeAccess volume(40, kPerCluster, kSector);
    // Free clusters are 3, 4, 8, 9, 11 to 19 and 30 to 39; the cases treat 39 as the last.
    for (uint32_t c : {0u, 1u, 2u, 5u, 6u, 7u, 10u})
        volume.used.insert(c);
    for (uint32_t c = 20; c < 30; ++c)
        volume.used.insert(c);
    const CFreeSpaceMap map(&volume);
    auto sectorOf = [](uint64_t cluster) { return cluster * kPerCluster; };

    // Sector 4 starts cluster 2, but that cluster is used. Only sector 6, the start of free
    // cluster 3, counts.
    EXPECT_FALSE(map.beginsCluster(sectorOf(2)));
    EXPECT_TRUE(map.beginsCluster(sectorOf(3)));
    EXPECT_FALSE(map.beginsCluster(sectorOf(3) + 1));

    struct tagCase {
        const char* what;
        std::vector<tagFilePiece> pieces;
        std::vector<uint64_t> clusters;
    };
    // Traced: from sector 7, inside cluster 3, freeAfter begins at cluster 4 and skips 5 to 7 and
    // 10. Asking for kCluster + 1 bytes rounds up to two clusters. freeBefore counts forward from
    // the first free cluster, 3, while freeEndingBefore takes the nearest free clusters below, 4,
    // 8 and 9 before cluster 11.
    const tagCase cases[] = {
        {"after, over two used stretches",
         map.freeAfter(sectorOf(3) + 1, 4 * kCluster),
         {4, 8, 9, 11}},
        {"after, a part cluster asked for", map.freeAfter(sectorOf(3), kCluster + 1), {4, 8}},
        {"after, over ten used to the end",
         map.freeAfter(sectorOf(19), 100 * kCluster),
         {30, 31, 32, 33, 34, 35, 36, 37, 38, 39}},
        {"after the last cluster", map.freeAfter(sectorOf(39), kCluster), {}},
        {"before, from the first free one",
         map.freeBefore(sectorOf(11), 100 * kCluster),
         {3, 4, 8, 9}},
        {"before, up to the bytes", map.freeBefore(sectorOf(11), 2 * kCluster), {3, 4}},
        {"ending before", map.freeEndingBefore(sectorOf(11), 3 * kCluster), {4, 8, 9}},
        {"ending before, over ten used",
         map.freeEndingBefore(sectorOf(30), 2 * kCluster),
         {18, 19}},
        {"before the first free cluster", map.freeAfter(sectorOf(1), kCluster), {}},
    };
    for (const tagCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(clustersOf(c.pieces), c.clusters);
    }
}

namespace {

// A large volume, all in use but for a few clusters, that answers the
// batched queries from its list of free clusters and counts the questions
// asked a cluster at a time.
class CMostlyUsedVolume : public CVolumeAccess {
public:
    CMostlyUsedVolume(uint64_t clusters, std::set<uint64_t> free)
        : clusters(clusters), free(std::move(free)) {}
    uint64_t getClusterCount() override { return clusters; }
    uint32_t getClusterSize() override { return kCluster; }
    uint32_t getSectorSize() override { return kSector; }
    uint64_t clusterToSector(uint64_t cluster) override { return cluster * kPerCluster; }
    // Each per-cluster question is counted; the batched queries below are not.
    bool isClusterUsed(uint64_t cluster) override {
        ++singleQuestions;
        return free.count(cluster) == 0;
    }
    uint64_t firstFreeCluster(uint64_t from, uint64_t to) override {
        // lower_bound finds the smallest free cluster at or past from; returning to means none
        // lies below to.
        const auto it = free.lower_bound(from);
        return it != free.end() && *it < to ? *it : to;
    }
    uint64_t firstUsedCluster(uint64_t from, uint64_t to) override {
        while (from < to && free.count(from))
            ++from;
        return from;
    }

    uint64_t singleQuestions = 0;

private:
    uint64_t clusters;
    std::set<uint64_t> free;
};

} // namespace

// Both ways the map passes over millions of used clusters with the
// access's batched queries, not a question per cluster.
TEST(FreeSpaceMap, LongUsedStretchesArePassedInBatches) {
    constexpr uint64_t kClusters = uint64_t(1) << 22;
    // 2^22 = 4,194,304 clusters, all used but 5, 6, 9, kClusters - 3 and kClusters - 2.
    CMostlyUsedVolume volume(kClusters, {5, 6, 9, kClusters - 3, kClusters - 2});
    const CFreeSpaceMap map(&volume);
    // The first sector of cluster 2^21, with about two million used clusters on each side.
    const uint64_t middle = (kClusters / 2) * kPerCluster;

    EXPECT_EQ(clustersOf(map.freeEndingBefore(middle, 2 * kCluster)),
              (std::vector<uint64_t>{6, 9}));
    EXPECT_EQ(clustersOf(map.freeEndingBefore(middle, 9 * kCluster)),
              (std::vector<uint64_t>{5, 6, 9}));
    // The last cluster is used, so asking for nine gives two.
    EXPECT_EQ(clustersOf(map.freeAfter(middle, 9 * kCluster)),
              (std::vector<uint64_t>{kClusters - 3, kClusters - 2}));
    // Zero means every used stretch was passed by firstFreeCluster or firstUsedCluster.
    EXPECT_EQ(volume.singleQuestions, 0u);
}
