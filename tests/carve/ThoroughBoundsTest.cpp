// The bounds of the thorough mode's decoding, counted in work, not time:
// scans that cost next to no bytes stop at a bound of passes over the
// image's blocks, a copy of a file checked before is known before it is
// decoded, and a stop request is seen at libjpeg's next progress step.
#include "CJpegMaker.h"
#include "CMemoryVolumeAccess.h"
#include "carve/CDecodeWorker.h"
#include "carve/CFreeSpaceMap.h"
#include "carve/CJpegValidator.h"
#include "carve/CTwoPieceSearch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

using Bytes = std::vector<unsigned char>;
using V = CJpegValidator::Verdict;

namespace {

constexpr uint32_t kSector = 512;

// A grayscale image with scans of one coefficient bit each: the first
// scans of them (704: every bit of every coefficient).
Bytes bitScans(unsigned scans, int topBit = 10, uint32_t seed = 1) {
    CJpegMaker::tagStyle style;
    style.bitScans = scans;
    style.topBit = topBit;
    return CJpegMaker::make(CJpegMaker::Kind::Jfif, 256, 256, seed, 85, style);
}

Bytes progressive() {
    CJpegMaker::tagStyle style;
    style.progressive = true;
    return CJpegMaker::make(CJpegMaker::Kind::Exif, 320, 240, 2, 85, style);
}

// The file's first bytes up to fraction of it, closed by an end marker.
Bytes cutShort(const Bytes& file, double fraction) {
    Bytes cut(file.begin(), file.begin() + long(double(file.size()) * fraction));
    cut.push_back(0xFF);
    cut.push_back(0xD9);
    return cut;
}

// A reader of data laid out from sector 0, padded to whole sectors.
CJpegValidator::Reader readerOf(Bytes& disk) {
    disk.resize((disk.size() + kSector - 1) / kSector * kSector + kSector, 0);
    return [&disk](uint64_t first, uint64_t last, void* buffer) {
        if ((last + 1) * kSector > disk.size())
            return false;
        std::memcpy(buffer, disk.data() + first * kSector, size_t(last - first + 1) * kSector);
        return true;
    };
}

} // namespace

TEST(DecodeBounds, AManyScanImageStopsAtTheBoundOfPassesOverItsBlocks) {
    const uint32_t bound = CJpegValidator::kMaxPasses;
    const struct {
        const char* what;
        Bytes file;
        V verdict;
        uint32_t passes; // decoded, at most
    } cases[] = {
        // Every block in about five scans' worth.
        {"libjpeg's progressive script", progressive(), V::Decodes, 10},
        {"30 scans of one coefficient each", bitScans(30, 0), V::Decodes, 30},
        {"704 scans", bitScans(704), V::TooMuchWork, bound},
        {"704 scans, cut short after 90% of its bytes", cutShort(bitScans(704), 0.9),
         V::TooMuchWork, bound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes disk = c.file;
        CJpegValidator validator(readerOf(disk), kSector);
        EXPECT_EQ(validator.check(0, c.file.size()), c.verdict);
        EXPECT_LE(validator.passesDecoded(), c.passes);
        EXPECT_LE(validator.blocksDecoded(), uint64_t(bound) * validator.blocksPerPass());
        if (c.verdict == V::TooMuchWork) { // one pass a scan over a grayscale image
            EXPECT_EQ(validator.scansDecoded(), bound);
        }
    }
}

TEST(DecodeBounds, AStopIsSeenAtLibjpegsNextProgressStep) {
    // The whole image is handed to libjpeg in its first read, which is
    // where the stop comes: libjpeg asks for no more input after it.
    const Bytes bomb = bitScans(704);
    ASSERT_LT(bomb.size(), CPieceReader::kChunkBytes);
    Bytes disk = bomb;
    std::atomic<bool> stop{false};
    CJpegValidator::Reader read = readerOf(disk);
    CJpegValidator validator(
        [&](uint64_t first, uint64_t last, void* buffer) {
            stop = true;
            return read(first, last, buffer);
        },
        kSector, &stop);
    EXPECT_EQ(validator.check(0, bomb.size()), V::Cancelled);
    EXPECT_EQ(validator.scansDecoded(), 0u);
    EXPECT_EQ(validator.blocksDecoded(), 0u);
}

TEST(DecodeBounds, CopiesOfAFileCheckedBeforeAreNotDecodedAgain) {
    // Eight copies of a bomb and two of a photo, one after another.
    const Bytes bomb = bitScans(704);
    const Bytes photo = progressive();
    CMemoryVolumeAccess access(4096, 1);
    std::vector<tagCarvedFile> files;
    uint32_t sector = 8;
    for (int k = 0; k < 10; ++k) {
        const Bytes& file = k < 8 ? bomb : photo;
        access.put(sector, file);
        tagCarvedFile carved;
        carved.startSector = sector;
        carved.length = carved.primaryLength = file.size();
        carved.complete = carved.reachedScan = true;
        carved.pieces = {{sector, 0, file.size()}};
        files.push_back(carved);
        sector += uint32_t(file.size() / kSector + 2);
    }
    // Whatever the number of decode threads: a copy waits for the verdict
    // on the file it copies.
    for (uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        tagDecodeSettings settings;
        settings.threads = threads;
        CDecodeWorker worker(
            [&access](uint64_t first, uint64_t last, void* buffer) {
                return access.readSectors(first, last, buffer);
            },
            kSector, nullptr, 0, settings);
        for (const tagCarvedFile& file : files)
            ASSERT_TRUE(worker.trySubmit(file));
        std::vector<tagCheckedFile> results;
        while (results.size() < files.size()) {
            worker.waitForChange(std::chrono::milliseconds(50));
            for (tagCheckedFile& checked : worker.takeResults())
                results.push_back(checked);
        }
        ASSERT_EQ(results.size(), files.size());
        for (size_t k = 0; k < results.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(results[k].file.startSector, files[k].startSector);
            EXPECT_EQ(results[k].verdict, k < 8 ? V::TooMuchWork : V::Decodes);
            EXPECT_EQ(results[k].duplicate, k != 0 && k != 8);
        }
        EXPECT_EQ(worker.filesDecoded(), 2u);
        // The bomb's blocks (256 x 256 pixels) the bound's times, and the photo's.
        const uint64_t bombPass = 32 * 32, photoPass = 40 * 30 + 2 * 20 * 15;
        EXPECT_LE(worker.blocksDecoded(), CJpegValidator::kMaxPasses * (bombPass + photoPass));
    }
}

namespace {

// A photo in two pieces on a volume of 512-byte clusters, all free: its
// first 20 sectors at sector 8, three sectors of noise, and the rest of
// it. The carved file is the first piece and the noise after it, its
// structure broken off.
struct tagTwoPieces {
    CMemoryVolumeAccess access{2048, 1};
    tagCarvedFile file;
    uint32_t joinAt = 0; // the sector of the second piece
};

void layTwoPieces(tagTwoPieces& card, const Bytes& photo) {
    const size_t cut = 20 * kSector;
    ASSERT_GT(photo.size(), cut + kSector);
    uint32_t seed = 99;
    Bytes noise(3 * kSector);
    for (auto& b : noise)
        b = static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 16);
    card.access.put(8, Bytes(photo.begin(), photo.begin() + long(cut)));
    card.access.put(28, noise);
    card.joinAt = 31;
    card.access.put(card.joinAt, Bytes(photo.begin() + long(cut), photo.end()));
    card.file.startSector = 8;
    card.file.length = card.file.primaryLength = cut + noise.size();
    card.file.reachedScan = true;
    card.file.pieces = {{8, 0, card.file.length}};
}

// The blocks of one pass over the image.
uint64_t blocksOf(const Bytes& photo) {
    Bytes disk = photo;
    CJpegValidator validator(readerOf(disk), kSector);
    validator.check(0, photo.size());
    return validator.blocksPerPass();
}

} // namespace

TEST(DecodeBounds, TheSearchForAPhotosFurtherPiecesIsBoundedPerPhoto) {
    const struct {
        const char* what;
        Bytes photo;
        V verdict;
        uint64_t passes; // decoded at most, in the search's decodes
    } cases[] = {
        // Five scans' worth a decode: its second piece is found, the
        // joins a cluster early or late weighed, within the bound.
        {"progressive", progressive(), V::Decodes, CTwoPieceSearch::kMaxPassesPerPhoto},
        // The first decode reaches the bound: the search ends there.
        {"704 scans", bitScans(704), V::Corrupt, CJpegValidator::kMaxPasses},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tagTwoPieces card;
        layTwoPieces(card, c.photo);
        CFreeSpaceMap freeSpace(&card.access);
        CDecodeWorker worker(
            [&card](uint64_t first, uint64_t last, void* buffer) {
                return card.access.readSectors(first, last, buffer);
            },
            kSector, &freeSpace);
        ASSERT_TRUE(worker.trySubmit(card.file));
        std::vector<tagCheckedFile> results;
        while (results.empty()) {
            worker.waitForChange(std::chrono::milliseconds(50));
            results = worker.takeResults();
        }
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].verdict, c.verdict);
        if (c.verdict == V::Decodes) {
            EXPECT_EQ(results[0].file.length, c.photo.size());
            EXPECT_EQ(results[0].file.pieces.back().sector, card.joinAt);
        }
        EXPECT_LE(worker.blocksDecoded(), c.passes * blocksOf(c.photo));
    }
}
