// The thorough mode reads the volume once: the bytes the sweep read of a
// file are held, within a shared budget, and its checks take them from
// there; a file that found no room is read again, with the same verdict.
#include "CJpegMaker.h"
#include "CMemoryVolumeAccess.h"
#include "CRecordingFrontEnd.h"
#include "CTempDir.h"
#include "ThoroughTestCard.h"
#include "carve/CDecodeWorker.h"
#include "carve/CHeldBytes.h"
#include "carve/CThoroughTracker.h"
#include "scan/CScanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <numeric>

using Bytes = std::vector<unsigned char>;
using Kind = CJpegMaker::Kind;

namespace {

constexpr uint32_t kSector = 512;
constexpr uint64_t kBlock = CHeldBytes::kBlockBytes;

Bytes counting(size_t count, unsigned char from = 0) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), from);
    return bytes;
}

// All the bytes held, read back through at().
Bytes readBack(const CHeldBytes& held) {
    Bytes bytes;
    for (uint64_t at = 0; at < held.size();) {
        size_t together = 0;
        const unsigned char* data = held.at(at, together);
        EXPECT_GT(together, 0u);
        bytes.insert(bytes.end(), data, data + together);
        at += together;
    }
    return bytes;
}

// The bytes of pieces on a card.
Bytes bytesOf(const Bytes& card, const std::vector<tagFilePiece>& pieces) {
    Bytes bytes;
    for (const tagFilePiece& piece : pieces) {
        const auto from = card.begin() + long(piece.sector * kSector + piece.skip);
        bytes.insert(bytes.end(), from, from + long(piece.length));
    }
    return bytes;
}

} // namespace

TEST(HeldBytes, BlocksComeFromTheBudgetAndGoBackWithTheBytes) {
    CByteBudget budget(3 * kBlock);
    {
        CHeldBytes held(budget);
        const Bytes first = counting(kBlock - 10, 1);
        const Bytes second = counting(kBlock + 20, 7); // across two block boundaries
        ASSERT_TRUE(held.append(first.data(), first.size()));
        EXPECT_EQ(budget.taken(), kBlock);
        ASSERT_TRUE(held.append(second.data(), second.size()));
        EXPECT_EQ(budget.taken(), 3 * kBlock);
        Bytes all = first;
        all.insert(all.end(), second.begin(), second.end());
        EXPECT_EQ(readBack(held), all);

        // No room for a fourth block: nothing is appended.
        const Bytes more(kBlock, 0x55);
        EXPECT_FALSE(held.append(more.data(), more.size()));
        EXPECT_EQ(held.size(), all.size());
        EXPECT_EQ(budget.taken(), 3 * kBlock);

        // Forgetting the first bytes gives back the blocks they alone filled.
        held.dropFront(kBlock + 5);
        EXPECT_EQ(budget.taken(), 2 * kBlock);
        EXPECT_EQ(readBack(held), Bytes(all.begin() + long(kBlock + 5), all.end()));
        held.dropFront(held.size());
        EXPECT_EQ(held.size(), 0u);
    }
    EXPECT_EQ(budget.taken(), 0u);
    EXPECT_EQ(budget.peak(), 3 * kBlock);
}

// The tracker hands a complete file on with its bytes while they fit in
// the budget: a newer photo written over an older one's middle keeps the
// bytes from its own start, and a file larger than the budget is handed
// on without them.
TEST(HeldBytes, TheTrackerHandsCompleteFilesOnWithTheirBytesWhileTheyFit) {
    CThoroughTestCard card(3000);
    const Bytes small = CJpegMaker::make(Kind::Exif, 160, 120, 1);
    const Bytes older = CJpegMaker::make(Kind::Exif, 320, 240, 7);
    const Bytes newer = CJpegMaker::make(Kind::Jfif, 120, 90, 8);
    CJpegMaker::tagStyle style;
    for (int k = 0; k < 5; ++k) // comments: larger than the budget
        style.segments.push_back({0xFE, Bytes(60000, 'c')});
    const Bytes large = CJpegMaker::make(Kind::Jfif, 64, 48, 3, 85, style);
    ASSERT_GT(large.size(), kBlock);
    card.putAt(4 * kSector + 77, small);
    card.put(40, older);
    card.put(46, newer);
    card.put(1000, large);
    card.put(2000, small);
    card.bytes.resize(card.bytes.size() + kSector); // the sector behind the last

    // The first small photo and the newer one take a block each, held
    // until the end: the large one needs two more.
    CByteBudget budget(3 * kBlock);
    CThoroughTracker tracker(kSector, &budget);
    tracker.feedSectors(0, 3000, card.bytes.data());
    tracker.dropCandidate();
    struct {
        uint64_t sector;
        size_t length;
        bool held;
    } const expected[] = {
        {4, small.size(), true},
        {46, newer.size(), true},
        {1000, large.size(), false},
        {2000, small.size(), true},
    };
    std::vector<tagCarvedFile> complete;
    for (tagCarvedFile& file : tracker.finished)
        if (file.complete)
            complete.push_back(std::move(file));
    tracker.finished.clear();
    ASSERT_EQ(complete.size(), std::size(expected));
    for (size_t k = 0; k < complete.size(); ++k) {
        SCOPED_TRACE(k);
        const tagCarvedFile& file = complete[k];
        EXPECT_EQ(file.startSector, expected[k].sector);
        EXPECT_EQ(file.length, expected[k].length);
        ASSERT_EQ(file.held != nullptr, expected[k].held);
        if (file.held) {
            const Bytes held = readBack(*file.held);
            ASSERT_GE(held.size(), file.length);
            EXPECT_EQ(Bytes(held.begin(), held.begin() + long(file.length)),
                      bytesOf(card.bytes, file.pieces));
        }
    }
    complete.clear();
    EXPECT_EQ(budget.taken(), 0u);
}

// The checks take a file's held bytes, not the volume's: held bytes of a
// photo decode where the volume holds zeros, and a file handed on without
// them is read from the volume.
TEST(HeldBytes, TheDecodeThreadsCheckTheHeldBytesInPlaceOfReading) {
    const Bytes photo = CJpegMaker::make(Kind::Exif, 320, 240, 5);
    CByteBudget budget(8 * kBlock);
    auto held = std::make_shared<CHeldBytes>(budget);
    ASSERT_TRUE(held->append(photo.data(), photo.size()));
    const uint32_t sectors = uint32_t(photo.size() / kSector + 1);
    const struct {
        const char* what;
        bool onVolume;
        bool withHeld;
        CJpegValidator::Verdict verdict;
        bool reads;
    } cases[] = {
        {"held, the volume holds zeros", false, true, CJpegValidator::Verdict::Decodes, false},
        {"held, on the volume too", true, true, CJpegValidator::Verdict::Decodes, false},
        {"not held: read", true, false, CJpegValidator::Verdict::Decodes, true},
        {"not held, zeros read", false, false, CJpegValidator::Verdict::Corrupt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryVolumeAccess access(sectors + 20, 1);
        if (c.onVolume)
            access.put(8, photo);
        tagCarvedFile file;
        file.startSector = 8;
        file.length = file.primaryLength = photo.size();
        file.complete = file.reachedScan = true;
        file.pieces = {{8, 0, photo.size()}};
        if (c.withHeld)
            file.held = held;
        CDecodeWorker worker(
            [&access](uint64_t first, uint64_t last, void* buffer) {
                return access.readSectors(first, last, buffer);
            },
            kSector, nullptr, photo.size());
        ASSERT_TRUE(worker.trySubmit(file));
        file.held.reset();
        std::vector<tagCheckedFile> results;
        while (results.empty()) {
            worker.waitForChange(std::chrono::milliseconds(50));
            results = worker.takeResults();
        }
        EXPECT_EQ(results[0].verdict, c.verdict);
        EXPECT_EQ(results[0].file.held, nullptr); // given back once decided
        EXPECT_EQ(!access.sectorReads.empty(), c.reads);
        if (c.verdict == CJpegValidator::Verdict::Decodes) {
            EXPECT_EQ(results[0].bytes, photo); // for writing, from where it was checked
        }
    }
    EXPECT_EQ(held.use_count(), 1);
}

// A whole thorough sweep reads no sector again: photos at odd bytes, a
// progressive one, a camera file with its preview and one written around
// used clusters are checked and written from the bytes the sweep read.
// (A file that breaks off is searched for its next piece on the volume.)
TEST(HeldBytes, TheThoroughSweepReadsEveryPhotoOnce) {
    CMemoryVolumeAccess volume(6000, 1);
    std::map<std::string, Bytes> expected;
    const Bytes odd = CJpegMaker::make(Kind::Exif, 160, 120, 1);
    Bytes at(odd.size() + 77, 0x20);
    std::copy(odd.begin(), odd.end(), at.begin() + 77);
    volume.put(10, at);
    expected[CThoroughTestCard::nameAt(10 * kSector + 77)] = odd;
    CJpegMaker::tagStyle progressive;
    progressive.progressive = true;
    const Bytes stepped = CJpegMaker::make(Kind::Jfif, 240, 160, 2, 85, progressive);
    volume.put(200, stepped);
    expected[CThoroughTestCard::name(200)] = stepped;
    const Bytes camera = makeMpfCameraFile(6);
    volume.put(600, camera);
    expected[CThoroughTestCard::name(600)] = camera;
    // Its sectors 10 to 19 hold a file that stays: the photo goes on behind.
    const Bytes around = CJpegMaker::make(Kind::Exif, 320, 240, 4);
    volume.put(1500, Bytes(around.begin(), around.begin() + 10 * kSector));
    volume.put(1520, Bytes(around.begin() + 10 * kSector, around.end()));
    for (uint32_t s = 1510; s < 1520; ++s)
        volume.used.insert(s);
    expected[CThoroughTestCard::name(1500)] = around;

    CTempDir out;
    CRecordingFrontEnd ui(out.path());
    CScanner scanner(&volume);
    scanner.setThorough(false);
    ASSERT_EQ(scanner.run(&ui), CScanner::Outcome::Completed);
    std::map<std::string, Bytes> written;
    for (const auto& entry : std::filesystem::directory_iterator(out.path()))
        if (entry.path().extension() == ".jpg")
            written[entry.path().filename().string()] = CTempDir::readFile(entry.path().string());
    EXPECT_EQ(written, expected);
    EXPECT_TRUE(volume.sectorReads.empty())
        << volume.sectorReads.size() << " reads, the first of " << volume.sectorReads[0].first;
}
