/*
 * Answers cluster questions for an NTFS volume from a borrowed allocation bitmap, in which bit n %
 * 8 of byte n / 8 is set for a cluster in use. firstUsedCluster and firstFreeCluster share one
 * scanner that skips stretches of the other kind eight bytes or one byte at a time.
 * forEachListedDeletedFile walks deleted records through CDeletedDataFinder and passes on only
 * files whose runs are in range, do not overlap and are wholly free, within fixed limits on the
 * work done.
 */
#include "volume/CNTFSVolumeAccess.h"

#include "ntfs/CDeletedDataFinder.h"
#include "platform/CDevice.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Nothing is read or checked here: the geometry and the bitmap pointer are stored as given.
CNTFSVolumeAccess::CNTFSVolumeAccess(uint32_t sectorsPerCluster, uint32_t clusterSize,
                                     uint64_t clusterCount, uint32_t sectorSize,
                                     std::shared_ptr<CDevice> device, const uint8_t* bitmap,
                                     std::shared_ptr<const void> keeper)
    : CVolumeAccess(std::move(device)), sectorsPerCluster(sectorsPerCluster),
      clusterSize(clusterSize), clusterCount(clusterCount), sectorSize(sectorSize), bitmap(bitmap),
      keeper(std::move(keeper)) {}

bool CNTFSVolumeAccess::readSectors(uint64_t first, uint64_t last, void* buffer) {
    char line[256];
    std::snprintf(line, sizeof line, "CNTFSVolumeAccess::readSectors(DWORD 开始%llu,结束%llu",
                  static_cast<unsigned long long>(first), static_cast<unsigned long long>(last));
    debugLine(line);
    return CVolumeAccess::readSectors(first, last, buffer);
}

uint64_t CNTFSVolumeAccess::countFreeClusters() {
    uint64_t used = 0;
    // Whole bytes are counted with popcount. The final partial byte is counted bit by bit, so bits
    // past clusterCount are ignored: with 13 clusters, byte 0 is counted whole, then bits 8 to 12.
    const uint64_t wholeBytes = clusterCount / 8;
    for (uint64_t i = 0; i < wholeBytes; ++i)
        used += std::popcount(bitmap[i]);
    for (uint64_t n = wholeBytes * 8; n < clusterCount; ++n)
        used += (bitmap[n / 8] >> (n % 8)) & 1;
    return clusterCount - used;
}

void CNTFSVolumeAccess::debugLine(const std::string& line) {
    // The environment is read once, on the first call, and the answer is kept for the life of the
    // process.
    static const bool enabled = std::getenv("VALLORA_DEBUG") != nullptr;
    if (enabled)
        std::fprintf(stderr, "%s\n", line.c_str());
}

uint64_t CNTFSVolumeAccess::firstWithBit(uint64_t from, uint64_t to, bool used) const {
    // The scan stops at clusterCount, but a scan that finds nothing returns to, not the capped
    // end.
    const uint64_t end = std::min(to, clusterCount);
    const uint8_t passed = used ? 0x00 : 0xFF; // a byte of clusters of the other kind
    const uint64_t wholeWord = used ? 0 : ~uint64_t(0);
    uint64_t n = from;
    while (n < end) {
        // Skipping starts only at a byte boundary. From the middle of a byte, bits are tested one
        // by one until the next boundary.
        if (n % 8 == 0) {
            // Whole bytes of the other kind, eight at a time where they lie.
            uint64_t byte = n / 8;
            const uint64_t endByte = end / 8;
            // Words are copied with memcpy, so the bitmap needs no alignment. Neither loop reaches
            // the partial byte at endByte, whose bits are tested one at a time. Example: looking
            // for a used cluster in [0, 100) where bytes 0 to 9 are 0x00 and byte 10 is 0x04, the
            // byte loop stops at byte 10 and bit 82 is returned.
            for (uint64_t word = 0; byte + sizeof word <= endByte; byte += sizeof word) {
                std::memcpy(&word, bitmap + byte, sizeof word);
                if (word != wholeWord)
                    break;
            }
            while (byte < endByte && bitmap[byte] == passed)
                ++byte;
            n = std::max(n, byte * 8);
            if (n >= end)
                break;
        }
        if (bool((bitmap[n / 8] >> (n % 8)) & 1) == used)
            return n;
        ++n;
    }
    return to;
}

uint64_t CNTFSVolumeAccess::firstUsedCluster(uint64_t from, uint64_t to) {
    return firstWithBit(from, to, true);
}

uint64_t CNTFSVolumeAccess::firstFreeCluster(uint64_t from, uint64_t to) {
    return firstWithBit(from, to, false);
}

void CNTFSVolumeAccess::forEachListedDeletedFile(
    const std::function<bool(const tagListedFile&)>& visit) {
    // Without setVolume, no files are listed.
    if (!volume)
        return;
    tagListedFile file;
    std::vector<std::pair<uint64_t, uint64_t>> sorted;
    uint64_t runsLeft = kMaxRunsPerWalk;
    // The cluster limit is clusterCount × 64, set to UINT64_MAX when the product would overflow.
    uint64_t clustersLeft = clusterCount > UINT64_MAX / kMaxPassesPerWalk
                                ? UINT64_MAX
                                : clusterCount * kMaxPassesPerWalk;
    CDeletedDataFinder(*volume).forEach([&](const tagDeletedData& data) {
        file.length = data.dataSize;
        file.runs.clear();
        for (const tagDataRun_Entry& run : data.runs) {
            const uint64_t first = uint64_t(run.lcn);
            // The test subtracts instead of adding, so first + clusters cannot wrap.
            if (first >= clusterCount || run.clusters > clusterCount - first)
                return true; // beyond the swept clusters
            file.runs.emplace_back(first, run.clusters);
        }
        // No file holds a cluster twice.
        sorted = file.runs;
        std::sort(sorted.begin(), sorted.end());
        // After sorting by start, two runs overlap when the gap between their starts is shorter
        // than the first run: (10,5) and (13,2) overlap, while (10,5) and (15,2) only touch.
        for (size_t k = 1; k < sorted.size(); ++k)
            if (sorted[k].first - sorted[k - 1].first < sorted[k - 1].second)
                return true;
        for (const auto& [first, clusters] : file.runs) {
            // Runs are counted against the limits even when their record is rejected later.
            // Returning false here ends the walk, while returning true passes over a single
            // record.
            if (runsLeft == 0 || clustersLeft < clusters)
                return false;
            --runsLeft;
            clustersLeft -= clusters;
            // firstUsedCluster returns the range's end only when no cluster in the run is in use.
            if (firstUsedCluster(first, first + clusters) != first + clusters)
                return true; // some in use again
        }
        return visit(file);
    });
}
