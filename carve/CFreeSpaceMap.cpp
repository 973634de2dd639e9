/*
 * Maps sectors to clusters from the first free cluster on, where the mapping is linear, and
 * gathers free clusters through the access's firstFreeCluster and firstUsedCluster queries.
 * freeBetween searches forward from a cluster, and freeEndingBefore searches backward in stretches
 * that double in size. Each search stops once it holds the bytes asked for or has passed
 * kMaxClustersPassed used clusters.
 */
#include "carve/CFreeSpaceMap.h"

#include "carve/CPieceReader.h"
#include "volume/CVolumeAccess.h"

#include <algorithm>
#include <utility>

CFreeSpaceMap::CFreeSpaceMap(CVolumeAccess* access) : access(access) {
    clusterCount = access->getClusterCount();
    clusterSize = access->getClusterSize();
    const uint32_t sectorSize = access->getSectorSize();
    sectorsPerCluster = sectorSize ? clusterSize / sectorSize : 0;
    // A sector size of zero, or one larger than the cluster, leaves no clusters, so every query
    // returns nothing.
    if (sectorsPerCluster == 0) {
        clusterCount = 0;
        return;
    }
    // Cluster 0 is never swept.
    uint64_t c = 1;
    if (c < clusterCount)
        c = access->firstFreeCluster(c, clusterCount);
    // When c is at or past clusterCount, every query below returns nothing.
    baseCluster = c;
    baseSector = c < clusterCount ? access->clusterToSector(c) : 0;
}

bool CFreeSpaceMap::beginsCluster(uint64_t sector) const {
    // For example, with base sector 2048 and 8 sectors to a cluster, sector 2056 begins a cluster
    // and 2060 does not.
    return sectorsPerCluster && sector >= baseSector &&
           (sector - baseSector) % sectorsPerCluster == 0;
}

std::vector<tagFilePiece> CFreeSpaceMap::freeAfter(uint64_t sector, uint64_t bytes) const {
    if (baseCluster >= clusterCount || sector < baseSector)
        return {};
    // For example, with base cluster 5 at sector 1000 and 8 sectors to a cluster, sector 1017 lies
    // in cluster 7, so the search begins at cluster 8.
    return freeBetween(baseCluster + (sector - baseSector) / sectorsPerCluster + 1, clusterCount,
                       bytes);
}

std::vector<tagFilePiece> CFreeSpaceMap::freeBefore(uint64_t sector, uint64_t bytes) const {
    if (baseCluster >= clusterCount || sector < baseSector)
        return {};
    return freeBetween(baseCluster, baseCluster + (sector - baseSector) / sectorsPerCluster, bytes);
}

std::vector<tagFilePiece> CFreeSpaceMap::freeEndingBefore(uint64_t sector, uint64_t bytes) const {
    if (baseCluster >= clusterCount || sector < baseSector)
        return {};
    // Going back from the cluster that holds sector, a stretch at a time
    // (each twice the last): the stretch's free runs through the access's
    // batched queries, then taken from its end, the used clusters between
    // them counted as passed over.
    std::vector<uint64_t> clusters;
    uint64_t passed = 0;
    auto enough = [&] { return uint64_t(clusters.size()) * clusterSize >= bytes; };
    // False once the used clusters passed over reach the bound.
    auto pass = [&passed](uint64_t used) {
        passed += used;
        return passed < kMaxClustersPassed;
    };
    constexpr uint64_t kFirstStretch = 64;
    constexpr uint64_t kLongestStretch = uint64_t(1) << 20;
    std::vector<std::pair<uint64_t, uint64_t>> runs; // [first, end) of free clusters
    uint64_t end = baseCluster + (sector - baseSector) / sectorsPerCluster;
    for (uint64_t stretch = kFirstStretch; end > baseCluster && !enough();
         stretch = std::min(stretch * 2, kLongestStretch)) {
        // begin never goes below baseCluster; the stretches run 64, 128, 256 and so on, up to 2^20
        // clusters.
        const uint64_t begin = end - std::min(stretch, end - baseCluster);
        runs.clear();
        for (uint64_t c = begin; c < end;) {
            const uint64_t first = access->firstFreeCluster(c, end);
            if (first >= end)
                break;
            c = access->firstUsedCluster(first, end);
            // Runs are found in forward order but walked from the last, so the clusters nearest
            // sector are taken first.
            runs.emplace_back(first, c);
        }
        uint64_t at = end;
        for (auto run = runs.rbegin(); run != runs.rend() && !enough(); ++run) {
            // at - run->second is the count of used clusters between this run and the point
            // reached before it.
            if (!pass(at - run->second))
                return piecesOf(clusters);
            for (uint64_t c = run->second; c > run->first && !enough();)
                clusters.push_back(--c);
            at = run->first;
        }
        // The used clusters before the earliest run of the stretch count toward the bound too.
        if (enough() || !pass(at - begin))
            break;
        end = begin;
    }
    return piecesOf(clusters);
}

std::vector<tagFilePiece> CFreeSpaceMap::piecesOf(const std::vector<uint64_t>& descending) const {
    std::vector<tagFilePiece> pieces;
    // The sector size is recovered from the cluster size and sectors per cluster.
    const uint32_t sectorSize = clusterSize / sectorsPerCluster;
    for (auto it = descending.rbegin(); it != descending.rend(); ++it)
        CPieceReader::append(pieces, access->clusterToSector(*it), 0, clusterSize, sectorSize);
    return pieces;
}

std::vector<tagFilePiece> CFreeSpaceMap::freeBetween(uint64_t first, uint64_t end,
                                                     uint64_t bytes) const {
    std::vector<tagFilePiece> pieces;
    const uint32_t sectorSize = clusterSize / sectorsPerCluster;
    const uint64_t stop = std::min(end, clusterCount);
    uint64_t c = first;
    uint64_t taken = 0;
    uint64_t passed = 0;
    // A stretch of used clusters at a time, then the free ones after it,
    // through the access's batched queries.
    while (c < stop && taken < bytes && passed < kMaxClustersPassed) {
        const uint64_t freeAt =
            access->firstFreeCluster(c, std::min(stop, c + (kMaxClustersPassed - passed)));
        passed += freeAt - c;
        c = freeAt;
        if (c >= stop || passed >= kMaxClustersPassed)
            break;
        const uint64_t usedAt = access->firstUsedCluster(c, stop);
        // Whole clusters are taken, so the total may pass bytes by less than a cluster: 10000
        // bytes of 4096-byte clusters take 3.
        for (; c < usedAt && taken < bytes; ++c) {
            CPieceReader::append(pieces, access->clusterToSector(c), 0, clusterSize, sectorSize);
            taken += clusterSize;
        }
    }
    return pieces;
}
