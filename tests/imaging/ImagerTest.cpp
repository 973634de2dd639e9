#include "imaging/CImager.h"
#include "imaging/CRescueMapFile.h"

#include "CMemoryDevice.h"
#include "CTempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Status = CRescueMap::Status;
constexpr uint32_t kSector = 512;

// A source with bad sectors (EIO, and a sector that reads on its nth
// attempt), counting how often each sector was read and delivered.
class CBadSectorSource : public CDevice {
public:
    CBadSectorSource(std::vector<unsigned char> content, std::vector<uint64_t> badSectors)
        : inner(std::move(content), kSector), bad(std::move(badSectors)) {}

    uint32_t sectorSize() const override { return kSector; }
    uint64_t byteSize() const override { return inner.byteSize(); }
    const std::string& path() const override { return name; }
    bool readAt(uint64_t offset, void* buffer, uint32_t length, uint32_t& got,
                int& error) override {
        offsets.push_back(offset);
        if (onRead)
            onRead(offset, length);
        got = 0;
        if (readsLeft >= 0 && readsLeft-- == 0) {
            error = ENODEV;
            return false;
        }
        const uint64_t first = offset / kSector;
        const uint64_t end = (offset + length + kSector - 1) / kSector;
        for (uint64_t s = first; s < end; ++s) {
            ++tried[s];
            const bool isBad = std::find(bad.begin(), bad.end(), s) != bad.end();
            const auto flaky = readsOnAttempt.find(s);
            if (isBad || (flaky != readsOnAttempt.end() && tried[s] < flaky->second)) {
                // Delivers the sectors before it, as a device does.
                const uint64_t before = s * kSector > offset ? s * kSector - offset : 0;
                if (before && !inner.readAt(offset, buffer, uint32_t(before), got, error))
                    return false;
                for (uint64_t d = first; d < s; ++d)
                    ++delivered[d];
                error = EIO;
                return false;
            }
        }
        for (uint64_t s = first; s < end; ++s)
            ++delivered[s];
        return inner.readAt(offset, buffer, length, got, error);
    }

    CMemoryDevice inner;
    std::vector<uint64_t> bad;
    std::map<uint64_t, int> readsOnAttempt; // a sector that reads on this attempt
    std::map<uint64_t, int> tried;
    std::map<uint64_t, int> delivered;
    std::vector<uint64_t> offsets;
    long readsLeft = -1; // reads before the source goes away; -1: never
    std::function<void(uint64_t, uint32_t)> onRead;
    std::string name = "test source";
};

std::vector<unsigned char> randomBytes(size_t size) {
    std::mt19937 random(7);
    std::vector<unsigned char> bytes(size);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

// A front end that stops the copy at its nth question.
class CStoppingFrontEnd : public CImagingFrontEnd {
public:
    explicit CStoppingFrontEnd(long stopAt) : left(stopAt) {}
    void imagingProgress(const tagImagingProgress& p) override { last = p; }
    bool imagingStopRequested() override { return left >= 0 && left-- == 0; }
    long left;
    tagImagingProgress last;
};

struct tagCopy {
    CImager::Outcome outcome = CImager::Outcome::Failed;
    std::string mapText; // the last map saved
    std::vector<unsigned char> image;
};

// Copies source into a fresh image under dir, or goes on with mapText.
tagCopy copyInto(const CTempDir& dir, CDevice& source, const CImager::tagSettings& settings,
                 long stopAt = -1, const std::string& mapText = "") {
    tagCopy result;
    CRescueMap map(source.byteSize());
    std::string error;
    if (!mapText.empty()) {
        EXPECT_TRUE(CRescueMapFile::parse(mapText, map, error)) << error;
    }
    const std::string path = dir.file("image");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t(source.byteSize())), 0);
    auto save = [&](const CRescueMap& m, std::string&) {
        result.mapText = CRescueMapFile::format(m, "test", "then");
        return true;
    };
    CImager imager(source, fd, map, save, settings);
    CStoppingFrontEnd frontEnd(stopAt);
    result.outcome = imager.run(&frontEnd);
    ::close(fd);
    result.image = CTempDir::readFile(path);
    return result;
}

// The map's blocks, without the comments and the current position.
std::string blocksOf(const std::string& mapText) {
    CRescueMap map;
    std::string error;
    EXPECT_TRUE(CRescueMapFile::parse(mapText, map, error)) << error;
    std::string text;
    for (const CRescueMap::tagBlock& b : map.blocks())
        text += std::to_string(b.pos) + "+" + std::to_string(b.size) + char(b.status) + " ";
    return text;
}

TEST(Imager, CopiesEveryGoodSectorOnceAndMarksExactlyTheBadOnes) {
    struct tagCase {
        const char* name;
        uint64_t sectors;
        std::vector<uint64_t> bad;
    };
    const tagCase cases[] = {
        {"no fault", 1000, {}},
        {"one bad sector", 1000, {300}},
        {"the first and the last sectors", 1000, {0, 999}},
        {"an area across large reads", 2000, {120, 121, 122, 123, 124, 125, 126, 127, 128, 129}},
        {"scattered", 3000, {5, 200, 201, 640, 1500, 1501, 1502, 2999}},
        {"next to each other past a skip", 1000, {130, 260, 390, 520}},
    };
    CImager::tagSettings settings;
    settings.largeRead = 64 * kSector;
    settings.firstSkip = 16 * kSector;
    for (const tagCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> bytes = randomBytes(c.sectors * kSector);
        CBadSectorSource source(bytes, c.bad);
        CTempDir dir;
        const tagCopy copy = copyInto(dir, source, settings);
        EXPECT_EQ(copy.outcome, CImager::Outcome::Finished);
        // The map: exactly the bad sectors are bad, everything else copied.
        CRescueMap expected(bytes.size());
        expected.mark(0, bytes.size(), Status::Finished);
        for (uint64_t s : c.bad)
            expected.mark(s * kSector, kSector, Status::BadSector);
        EXPECT_EQ(blocksOf(copy.mapText), blocksOf(CRescueMapFile::format(expected, "", "")));
        ASSERT_EQ(copy.image.size(), bytes.size());
        for (uint64_t s = 0; s < c.sectors; ++s) {
            const bool isBad = std::find(c.bad.begin(), c.bad.end(), s) != c.bad.end();
            const auto at = copy.image.begin() + long(s * kSector);
            if (isBad) {
                EXPECT_EQ(std::count(at, at + kSector, 0), long(kSector)) << "sector " << s;
            } else {
                EXPECT_TRUE(std::equal(at, at + kSector, bytes.begin() + long(s * kSector)))
                    << "sector " << s;
                // Read once: no good sector is delivered twice.
                EXPECT_EQ(source.delivered[s], 1) << "sector " << s;
            }
        }
        // Without retries each bad sector is tried twice at most: in a large
        // read, then alone.
        for (uint64_t s : c.bad)
            EXPECT_LE(source.tried[s], 2) << "sector " << s;
    }
}

TEST(Imager, SkipsAheadByADoublingStepPastFailingReads) {
    // Large reads of 8 sectors, a first step of 8 (growing up to 1% of the
    // source, 200 sectors): failing reads at 8, 24 and 48 in a row each skip
    // twice as far as the one before.
    std::vector<uint64_t> bad;
    for (uint64_t s = 8; s < 64; ++s)
        bad.push_back(s);
    CBadSectorSource source(randomBytes(20000 * kSector), bad);
    CImager::tagSettings settings;
    settings.largeRead = 8 * kSector;
    settings.longestRead = 8 * kSector;
    settings.firstSkip = 8 * kSector;
    CTempDir dir;
    copyInto(dir, source, settings);
    ASSERT_GE(source.offsets.size(), 5u);
    const std::vector<uint64_t> first(source.offsets.begin(), source.offsets.begin() + 5);
    const std::vector<uint64_t> expected = {0, 8 * kSector, 24 * kSector, 48 * kSector,
                                            88 * kSector};
    EXPECT_EQ(first, expected);
}

TEST(Imager, SkipsPastSlowReadsAndReadsTheSkippedAreaLater) {
    // Reads that reach sectors 64 to 127 take a second on the copy's clock:
    // pass 1 keeps what the first one read and skips ahead; the skipped
    // sectors are read in the second copying pass. Every sector is read once.
    CBadSectorSource source(randomBytes(20000 * kSector), {});
    double clock = 0;
    source.onRead = [&](uint64_t offset, uint32_t length) {
        if (offset < 128 * kSector && offset + length > 64 * kSector)
            clock += 1;
    };
    CImager::tagSettings settings;
    settings.largeRead = 16 * kSector;
    settings.longestRead = 16 * kSector;
    settings.firstSkip = 16 * kSector;
    settings.readClock = [&] { return clock; };
    CTempDir dir;
    const tagCopy copy = copyInto(dir, source, settings);
    EXPECT_EQ(copy.outcome, CImager::Outcome::Finished);
    EXPECT_EQ(blocksOf(copy.mapText), "0+10240000+ ");
    ASSERT_GE(source.offsets.size(), 7u);
    // 0, 16, 32, 48 fast; 64 slow: skip 16 to 96, slow: skip 32 to 144.
    const std::vector<uint64_t> first(source.offsets.begin(), source.offsets.begin() + 7);
    const std::vector<uint64_t> expected = {
        0, 16 * kSector, 32 * kSector, 48 * kSector, 64 * kSector, 96 * kSector, 144 * kSector};
    EXPECT_EQ(first, expected);
    for (uint64_t s = 0; s < 20000; ++s)
        ASSERT_EQ(source.delivered[s], 1) << "sector " << s;
}

TEST(Imager, StoppedAnywhereAndContinuedEndsAsAnUninterruptedCopy) {
    const std::vector<unsigned char> bytes = randomBytes(2000 * kSector);
    const std::vector<uint64_t> bad = {7, 8, 130, 131, 132, 700, 1201, 1999};
    CImager::tagSettings settings;
    settings.largeRead = 64 * kSector;
    settings.firstSkip = 16 * kSector;
    settings.retries = 1;
    CBadSectorSource whole(bytes, bad);
    CTempDir reference;
    const tagCopy uninterrupted = copyInto(reference, whole, settings);
    ASSERT_EQ(uninterrupted.outcome, CImager::Outcome::Finished);
    for (long stopAt : {0L, 1L, 2L, 5L, 17L, 40L, 77L}) {
        SCOPED_TRACE("stopped at question " + std::to_string(stopAt) + " each run");
        CBadSectorSource source(bytes, bad);
        CTempDir dir;
        tagCopy copy = copyInto(dir, source, settings, stopAt);
        int runs = 1;
        // Each run goes on for 20 reads or so before it is stopped again.
        while (copy.outcome == CImager::Outcome::Stopped && runs < 1000) {
            copy = copyInto(dir, source, settings, stopAt + 20, copy.mapText);
            ++runs;
        }
        EXPECT_EQ(copy.outcome, CImager::Outcome::Finished);
        EXPECT_GT(runs, 1);
        EXPECT_EQ(blocksOf(copy.mapText), blocksOf(uninterrupted.mapText));
        EXPECT_TRUE(copy.image == uninterrupted.image);
    }
}

TEST(Imager, RetriesReadBadSectorsAgain) {
    CBadSectorSource source(randomBytes(300 * kSector), {});
    source.readsOnAttempt[100] = 4; // read alone in trimming (2), then in retries 1 and 2
    CImager::tagSettings settings;
    settings.largeRead = 64 * kSector;
    CTempDir dir;
    settings.retries = 1;
    const tagCopy once = copyInto(dir, source, settings);
    EXPECT_NE(blocksOf(once.mapText).find("51200+512-"), std::string::npos);

    CBadSectorSource again(randomBytes(300 * kSector), {});
    again.readsOnAttempt[100] = 4;
    CTempDir dir2;
    settings.retries = 2;
    const tagCopy twice = copyInto(dir2, again, settings);
    EXPECT_EQ(blocksOf(twice.mapText), "0+153600+ ");
}

TEST(Imager, ASourceThatGoesAwayEndsTheCopyWithItsMapSaved) {
    CBadSectorSource source(randomBytes(1000 * kSector), {});
    source.readsLeft = 3;
    CImager::tagSettings settings;
    settings.largeRead = 64 * kSector;
    CTempDir dir;
    const tagCopy copy = copyInto(dir, source, settings);
    EXPECT_EQ(copy.outcome, CImager::Outcome::SourceLost);
    // Three reads copied, each twice as large as the one before; the rest untried.
    EXPECT_EQ(blocksOf(copy.mapText), "0+229376+ 229376+282624? ");
}

} // namespace
