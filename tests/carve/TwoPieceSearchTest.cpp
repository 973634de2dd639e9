// The search for a photo's further pieces on its own: where it looks (the
// free clusters after the first piece, wrapping round to the volume's
// start), what ends it (a stop request, a window that cannot be read) and
// its budgets (passes over a photo's blocks, bytes decoded in one scan).
#include "CJpegMaker.h"
#include "CMemoryVolumeAccess.h"
#include "carve/CFreeSpaceMap.h"
#include "carve/CJpegValidator.h"
#include "carve/CTwoPieceSearch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>

using Bytes = std::vector<unsigned char>;

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kVolumeSectors = 2048; // one sector a cluster
constexpr uint32_t kFirstSectors = 20;    // the first piece
constexpr uint32_t kNoiseSectors = 3;     // foreign data after it

Bytes progressive(uint32_t seed = 2) {
    CJpegMaker::tagStyle style;
    style.progressive = true;
    return CJpegMaker::make(CJpegMaker::Kind::Exif, 320, 240, seed, 85, style);
}

// A grayscale image of 256 x 256 pixels (1024 blocks) with 704 scans of
// one coefficient bit each: a decode reaches the bound of its passes.
constexpr uint64_t kBombBlocks = 32 * 32;
Bytes bomb() {
    CJpegMaker::tagStyle style;
    style.bitScans = 704;
    return CJpegMaker::make(CJpegMaker::Kind::Jfif, 256, 256, 1, 85, style);
}

// A photo in two pieces on a volume of one-sector clusters: its first
// kFirstSectors sectors at first, noise after them, and the rest at
// second. The carved file is the first piece and the noise, its structure
// broken off.
struct tagTwoPieces {
    uint32_t first = 0;
    uint32_t second = 0;
    tagCarvedFile file;
    Bytes photo;
};

tagTwoPieces lay(CMemoryVolumeAccess& access, const Bytes& photo, uint32_t first, uint32_t second) {
    const size_t cut = size_t(kFirstSectors) * kSector;
    EXPECT_GT(photo.size(), cut + kSector);
    uint32_t seed = 99 + first;
    Bytes noise(size_t(kNoiseSectors) * kSector);
    for (auto& b : noise)
        b = static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 16);
    access.put(first, Bytes(photo.begin(), photo.begin() + long(cut)));
    access.put(first + kFirstSectors, noise);
    access.put(second, Bytes(photo.begin() + long(cut), photo.end()));
    tagTwoPieces laid;
    laid.first = first;
    laid.second = second;
    laid.photo = photo;
    laid.file.startSector = first;
    laid.file.length = laid.file.primaryLength = cut + noise.size();
    laid.file.reachedScan = true;
    laid.file.pieces = {{first, 0, laid.file.length}};
    return laid;
}

// The search over access, with its own validator; both see stop.
struct tagSearch {
    tagSearch(CMemoryVolumeAccess& access, const std::atomic<bool>* stop)
        : map(&access), validator(readerOf(access), kSector, stop),
          search(readerOf(access), kSector, map, validator, stop) {}

    static CPieceReader::Reader readerOf(CMemoryVolumeAccess& access) {
        return [&access](uint64_t first, uint64_t last, void* buffer) {
            return access.readSectors(first, last, buffer);
        };
    }

    CFreeSpaceMap map;
    CJpegValidator validator;
    CTwoPieceSearch search;
};

} // namespace

TEST(TwoPieceSearch, FindsTheNextPieceOrEndsWithTheFileUntouched) {
    // Sectors of the second piece, where the window is read.
    constexpr uint32_t kSecond = 31;
    const struct {
        const char* what;
        uint32_t first;
        uint32_t second;
        std::set<uint32_t> used;
        // Called on every sector read with the stop request.
        std::function<void(uint32_t, uint32_t, std::atomic<bool>&)> onRead;
        bool stopBefore;
        bool failWindow;
        bool completes;
    } cases[] = {
        {"the next piece after the noise", 8, kSecond, {}, {}, false, false, true},
        // The first piece ends at the volume's end: the window goes on at
        // its first free cluster.
        {"wrapping round to the volume's start",
         kVolumeSectors - kFirstSectors - kNoiseSectors,
         2,
         {0, 1},
         {},
         false,
         false,
         true},
        {"stopped before it starts", 8, kSecond, {}, {}, true, false, false},
        {"stopped while the window is read",
         8,
         kSecond,
         {},
         [](uint32_t, uint32_t last, std::atomic<bool>& stop) {
             if (last >= kSecond + 4)
                 stop = true;
         },
         false,
         false,
         false},
        {"a window sector that cannot be read", 8, kSecond, {}, {}, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryVolumeAccess access(kVolumeSectors, 1);
        access.used = c.used;
        const tagTwoPieces laid = lay(access, progressive(), c.first, c.second);
        std::atomic<bool> stop{c.stopBefore};
        if (c.onRead)
            access.onSectorRead = [&](uint32_t first, uint32_t last) {
                c.onRead(first, last, stop);
            };
        if (c.failWindow)
            access.failingSectors = {kSecond + 4};
        tagSearch searching(access, &stop);
        tagCarvedFile file = laid.file;

        EXPECT_EQ(searching.search.complete(file, file.length), c.completes);
        EXPECT_EQ(searching.search.photosCompleted(), c.completes ? 1u : 0u);
        if (c.completes) {
            EXPECT_EQ(file.length, laid.photo.size());
            ASSERT_EQ(file.pieces.size(), 2u);
            EXPECT_EQ(file.pieces[0].sector, c.first);
            EXPECT_EQ(file.pieces[0].length, size_t(kFirstSectors) * kSector);
            EXPECT_EQ(file.pieces[1].sector, c.second);
        } else {
            EXPECT_EQ(file.length, laid.file.length);
            EXPECT_EQ(file.pieces.size(), 1u);
        }
        if (c.stopBefore) {
            EXPECT_EQ(searching.search.joinsDecoded(), 0u);
        }
    }
}

TEST(TwoPieceSearch, PassesAreCountedPerPhotoAndBytesPerScan) {
    // A photo whose first decode reaches the bound of its passes is searched
    // no further; the next photo has passes of its own.
    {
        CMemoryVolumeAccess access(kVolumeSectors, 1);
        const tagTwoPieces heavy = lay(access, bomb(), 8, 64);
        const tagTwoPieces photo = lay(access, progressive(), 600, 640);
        tagSearch searching(access, nullptr);

        tagCarvedFile file = heavy.file;
        EXPECT_FALSE(searching.search.complete(file, file.length));
        EXPECT_EQ(searching.search.joinsDecoded(), 1u);
        EXPECT_LE(searching.search.blocksDecoded(), CJpegValidator::kMaxPasses * kBombBlocks);

        file = photo.file;
        EXPECT_TRUE(searching.search.complete(file, file.length));
        EXPECT_EQ(file.pieces.back().sector, photo.second);
        EXPECT_EQ(searching.search.photosCompleted(), 1u);
    }
    // The bytes decoded in one scan: a budget that holds one decode of the
    // carved file and no join ends the search there, and leaves nothing
    // for the next photo.
    const struct {
        const char* what;
        uint64_t bytes;
        uint32_t decodes; // of the first photo
    } cases[] = {
        {"nothing left", 0, 0},
        {"one decode's worth", uint64_t(kFirstSectors + kNoiseSectors) * kSector + 100, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryVolumeAccess access(kVolumeSectors, 1);
        const tagTwoPieces one = lay(access, progressive(), 8, 40);
        const tagTwoPieces two = lay(access, progressive(3), 600, 640);
        tagSearch searching(access, nullptr);
        searching.search.limitScanBytes(c.bytes);

        tagCarvedFile file = one.file;
        EXPECT_FALSE(searching.search.complete(file, file.length));
        EXPECT_EQ(searching.search.joinsDecoded(), c.decodes);
        file = two.file;
        EXPECT_FALSE(searching.search.complete(file, file.length));
        EXPECT_EQ(searching.search.joinsDecoded(), c.decodes);
        EXPECT_EQ(searching.search.photosCompleted(), 0u);
    }
}
