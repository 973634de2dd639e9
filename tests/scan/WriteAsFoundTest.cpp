// Photos are written as soon as they are found: a card that dies part way
// leaves every photo found before on disk (in both modes), an abandoned
// scan keeps what it wrote and writes nothing more, a stopped one keeps
// all it found, and a folder whose file system was unmounted during the
// run is a write failure.
#include "CDiskImageMaker.h"
#include "CFaultyDevice.h"
#include "CJpegMaker.h"
#include "CMemoryVolumeAccess.h"
#include "CMiniJpeg.h"
#include "CMountPoint.h"
#include "CRecordingFrontEnd.h"
#include "CSparseDevice.h"
#include "CTempDir.h"
#include "platform/CFolderDescriptor.h"
#include "scan/CScanner.h"
#include "volume/CRawVolumeAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>

namespace fs = std::filesystem;
using Files = std::map<std::string, std::vector<unsigned char>>;
using Reads = std::vector<std::pair<uint32_t, uint32_t>>;

namespace {

constexpr uint32_t kSector = 512;
constexpr uint64_t kRun = CScanner::kBufferSectors;
constexpr uint64_t kCardSectors = 10 * kRun;

// A card that dies: once a read reaches past deathOffset, that read and
// every later one fail, as a card that gave up does; told to, it dies
// right after the reads-th read of one byte instead, and a read past
// deathOffset then waits for that death first (up to a minute), so the
// order of the two does not depend on which thread runs ahead.
class CDyingCard : public CFaultyDevice {
public:
    CDyingCard(std::shared_ptr<CDevice> inner, uint64_t deathOffset)
        : CFaultyDevice(std::move(inner)), deathOffset(deathOffset) {}
    void dieAfterReading(uint64_t byte, int reads) {
        lastByte = byte;
        readsLeft = reads;
    }
    bool readAt(uint64_t offset, void* buffer, uint32_t length, uint32_t& got,
                int& error) override {
        if (offset + length > deathOffset) {
            std::unique_lock<std::mutex> lock(deathMutex);
            if (readsLeft > 0)
                deathCalled.wait_for(lock, std::chrono::minutes(1), [this] { return dead.load(); });
            dead = true;
        }
        if (dead) {
            got = 0;
            error = EIO;
            return false;
        }
        const bool read = CFaultyDevice::readAt(offset, buffer, length, got, error);
        if (offset <= lastByte && lastByte < offset + length && --readsLeft == 0) {
            std::lock_guard<std::mutex> lock(deathMutex);
            dead = true;
            deathCalled.notify_all();
        }
        return read;
    }
    std::atomic<bool> dead{false};

private:
    uint64_t deathOffset;
    uint64_t lastByte = 0;
    std::atomic<int> readsLeft{-1};
    std::mutex deathMutex;
    std::condition_variable deathCalled;
};

// Photos by first sector: spread over the card, two across the ends of the
// sweep's first and second runs.
std::map<uint64_t, std::vector<unsigned char>> cardPhotos() {
    std::map<uint64_t, std::vector<unsigned char>> photos;
    uint32_t seed = 1;
    for (uint64_t sector = 100; sector < kCardSectors - 100; sector += 9001, ++seed)
        photos[sector] =
            CJpegMaker::make(CJpegMaker::Kind::Jfif, 64 + int(seed % 5) * 16, 48, seed);
    for (uint64_t across : {kRun - 3, 2 * kRun - 2})
        photos[across] = CJpegMaker::make(CJpegMaker::Kind::Exif, 160, 120, seed++);
    return photos;
}

Files filesIn(const std::string& folder) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] =
                CTempDir::readFile(entry.path().string());
    return files;
}

} // namespace

TEST(WriteAsFound, CardThatDiesPartWayKeepsEveryPhotoFoundBefore) {
    struct tagCase {
        const char* mode;
        bool thorough;
    };
    for (const tagCase& c : {tagCase{"default", false}, tagCase{"thorough", true}}) {
#if !VALLORA_WITH_THOROUGH
        if (c.thorough)
            continue;
#endif
        SCOPED_TRACE(c.mode);
        const auto photos = cardPhotos();
        auto sparse = std::make_shared<CSparseDevice>(kCardSectors * kSector);
        for (const auto& [sector, bytes] : photos)
            sparse->put(sector * kSector, bytes);
        // Dies at 32%, in the fourth run of the default mode's sweep.
        const uint64_t death = kCardSectors * kSector / 100 * 32;
        auto card = std::make_shared<CDyingCard>(sparse, death);
        // The thorough mode reads a photo to decode it: the card dies right
        // after the decoding of the second run's last photo read its end
        // (its third read, after the sweep's and the duplicate check's),
        // before the sweep's read past 32% finds it dead.
        const auto lastOfSecondRun = std::prev(photos.lower_bound(2 * kRun - 2));
        if (c.thorough)
            card->dieAfterReading(
                lastOfSecondRun->first * kSector + lastOfSecondRun->second.size() - 1, 3);
        CRawVolumeAccess access(card);
        CTempDir out;
        CRecordingFrontEnd ui(out.path());
        CScanner scanner(&access);
        if (c.thorough)
            scanner.setThorough(false);
        scanner.run(&ui);
        EXPECT_TRUE(card->dead.load());
        EXPECT_TRUE(scanner.sourceLost());

        // Every photo found was written, byte for byte, under its name: the
        // thorough mode too writes a photo that decoded just before the card
        // died, from the bytes its decoding read.
        const Files files = filesIn(out.path());
        EXPECT_EQ(files.size(), scanner.filesWritten());
        EXPECT_EQ(scanner.filesWritten(), scanner.filesFound());
        EXPECT_TRUE(scanner.writeFailures().empty()) << scanner.writeFailures()[0].reason;
        for (const auto& [name, bytes] : files) {
            const uint64_t sector = std::stoull(name) - 1982;
            ASSERT_EQ(photos.count(sector), 1u) << name;
            EXPECT_EQ(bytes, photos.at(sector)) << name;
        }
        // The default mode finds every photo of the three runs read before
        // the card died, those across the runs' ends too.
        size_t before = 0;
        for (const auto& [sector, bytes] : photos)
            before += (sector * kSector + bytes.size()) <= 3 * kRun * kSector;
        if (!c.thorough) {
            EXPECT_EQ(files.size(), before);
            EXPECT_EQ(files.count(std::to_string(2 * kRun - 2 + 1982) + ".jpg"), 1u);
        } else {
            EXPECT_EQ(files.count(std::to_string(lastOfSecondRun->first + 1982) + ".jpg"), 1u);
        }
    }
}

// Cancel during the sweep: Yes stops and keeps what was found, No stops
// and writes nothing more; what was written before the answer stays either
// way, and the counts tell it.
TEST(WriteAsFound, CancelKeepsWhatWasWrittenAndWritesMoreOnlyForYes) {
    using Stop = CScanFrontEnd::StopRequest;
    for (Stop request : {Stop::StopAndWrite, Stop::Abandon}) {
        SCOPED_TRACE(int(request));
        CTempDir out;
        CMemoryVolumeAccess volume(100000, 1);
        volume.put(1000, miniJpeg(2));  // written before the stop
        volume.put(30000, miniJpeg(3)); // found after it, in the same run
        volume.put(60000, miniJpeg(2)); // in a later run: never read
        CRecordingFrontEnd ui(out.path());
        ui.onLabel = [&](int id, const std::string& text) {
            if (id == CScanFrontEnd::kFoundLabel && text == "找到1个文件")
                ui.stop = request;
        };
        CScanner scanner(&volume);
        const CScanner::Outcome outcome = scanner.run(&ui);
        const Files files = filesIn(out.path());
        EXPECT_EQ(files.at("2982.jpg"), miniJpeg(2));
        EXPECT_EQ(scanner.filesFound(), 2u);
        if (request == Stop::StopAndWrite) {
            EXPECT_EQ(outcome, CScanner::Outcome::Stopped);
            EXPECT_EQ(files.size(), 2u);
            EXPECT_EQ(files.at("31982.jpg"), miniJpeg(3));
            EXPECT_EQ(scanner.filesWritten(), 2u);
            EXPECT_EQ(ui.summaries.at(0).second, "扫描终止");
        } else {
            EXPECT_EQ(outcome, CScanner::Outcome::Abandoned);
            EXPECT_EQ(files.size(), 1u) << "nothing is written after No";
            EXPECT_EQ(scanner.filesWritten(), 1u);
            EXPECT_EQ(scanner.filesLeftByAbandon(), 1u);
            EXPECT_TRUE(ui.summaries.empty());
        }
    }
}

// While sweeping the photos are written from the sectors in hand and the
// part of them the runs before held: a photo inside a run or across two is
// not read again, one across three only for the part more than a run back;
// the writing phase after the sweep starts where the sweep's writing left it.
TEST(WriteAsFound, PhotosAreWrittenFromTheSectorsInHand) {
    CTempDir out;
    CMemoryVolumeAccess volume(130000, 1);
    volume.put(10, miniJpeg(2));
    volume.put(kRun - 1, miniJpeg(4));            // across the first run's end
    volume.put(2 * kRun - 1000, miniJpeg(45000)); // over the third run into the fourth
    CRecordingFrontEnd ui(out.path());
    CScanner scanner(&volume);
    EXPECT_EQ(scanner.run(&ui), CScanner::Outcome::Completed);
    EXPECT_EQ(volume.sectorReads, (Reads{{2 * kRun - 1000, 2 * kRun - 1}}));
    EXPECT_EQ(scanner.filesWritten(), 3u);
    EXPECT_EQ(CTempDir::readFile(out.file(std::to_string(kRun - 1 + 1982) + ".jpg")), miniJpeg(4));
    EXPECT_EQ(CTempDir::readFile(out.file(std::to_string(2 * kRun - 1000 + 1982) + ".jpg")),
              miniJpeg(45000));
    EXPECT_EQ(ui.last(CScanFrontEnd::kSweptLabel), "成功恢复3个文件");
    EXPECT_EQ(ui.last(CScanFrontEnd::kPercentLabel), "100%");
    EXPECT_EQ(ui.ranges.back(), 3u);
    EXPECT_EQ(ui.positions.back(), 3u);
}

// A photo that cannot be written while sweeping is kept for the resume
// file; the summary counts it as not written.
TEST(WriteAsFound, FailedWriteIsKeptAsFoundInTheResumeFile) {
    CTempDir out;
    fs::create_directory(out.file("2982.jpg")); // a folder holds the first photo's name
    CMemoryVolumeAccess volume(3000, 1);
    volume.put(1000, miniJpeg(2));
    volume.put(2000, miniJpeg(2));
    std::string error;
    const int folderFd = CFolderDescriptor::open(out.path(), error);
    ASSERT_GE(folderFd, 0) << error;
    CRecordingFrontEnd ui(out.path());
    CScanner scanner(&volume);
    scanner.setRunClock([] { return 0u; }); // the summary says 0 seconds
    scanner.setOutputDescriptor(folderFd);
    tagResumeState base;
    base.sourcePath = "card";
    base.source.byteSize = 3000 * 512;
    base.source.digest = std::string(64, '0');
    scanner.keepResumeFile(base);
    scanner.run(&ui);
    EXPECT_EQ(ui.summaries.at(0).first, "用时0秒,成功恢复1个文件");
    tagResumeState state;
    ASSERT_EQ(CResumeFile::read(folderFd, state, error), CResumeFile::ReadResult::Read) << error;
    CFolderDescriptor::close(folderFd);
    EXPECT_TRUE(state.sweepDone);
    EXPECT_EQ(state.writtenBefore, 1u);
    ASSERT_EQ(state.pending.size(), 1u);
    EXPECT_EQ(state.pending[0].startSector, 1000u);
}

// The output folder's file system is unmounted lazily (umount -l) during
// the sweep: its files would vanish with the program's descriptor, so the
// photos found after that are write failures, not successes.
TEST(WriteAsFound, FolderUnmountedDuringTheSweepFailsTheFilesAfter) {
    CTempDir dir;
    fs::create_directory(dir.file("mnt"));
    CMountPoint mount(CMountPoint::mountCommand("tmpfs", dir.file("mnt"), "tmpfs"),
                      dir.file("mnt"));
    if (!mount.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    std::string error;
    const int folderFd = CFolderDescriptor::open(dir.file("mnt"), error);
    ASSERT_GE(folderFd, 0) << error;
    CMemoryVolumeAccess volume(3000, 1);
    volume.put(1000, miniJpeg(2));
    volume.put(2000, miniJpeg(2));
    CRecordingFrontEnd ui(dir.file("mnt"));
    ui.onLabel = [&](int id, const std::string& text) {
        if (id == CScanFrontEnd::kFoundLabel && text == "找到1个文件") {
            const std::string command = "umount -l " + CDiskImageMaker::quote(dir.file("mnt"));
            ASSERT_EQ(std::system(command.c_str()), 0);
        }
    };
    CScanner scanner(&volume);
    scanner.setRunClock([] { return 0u; }); // the summary says 0 seconds
    scanner.setOutputDescriptor(folderFd);
    scanner.run(&ui);
    CFolderDescriptor::close(folderFd);
    EXPECT_EQ(scanner.filesFound(), 2u);
    EXPECT_EQ(scanner.filesWritten(), 1u);
    ASSERT_EQ(scanner.writeFailures().size(), 1u);
    EXPECT_EQ(scanner.writeFailures()[0].fileName, "3982.jpg");
    EXPECT_NE(scanner.writeFailures()[0].reason.find("no longer reachable"), std::string::npos);
    EXPECT_EQ(ui.summaries.at(0).first, "用时0秒,成功恢复1个文件");
}

// Runs are bounded by bytes: at large sectors they hold fewer sectors, and
// the photos across their cuts and longer than a run are written whole, as
// from one run of every sector.
TEST(WriteAsFound, RunsOfLargeSectorsStayWithinTheByteBoundWithTheSameFiles) {
    // The sweep holds up to four runs' worth of sectors at once.
    constexpr size_t kRunBytesBound = (size_t(200) << 20) / 4;
    for (uint32_t sectorSize : {512u, 4096u, 65536u}) {
        SCOPED_TRACE(sectorSize);
        CMemoryVolumeAccess probe(1, 1, sectorSize);
        const uint32_t run = CScanner(&probe).runSectors();
        EXPECT_LE(size_t(run) * sectorSize, kRunBytesBound);
        if (sectorSize == 512) {
            EXPECT_EQ(run, CScanner::kBufferSectors);
        }

        CTempDir out;
        CMemoryVolumeAccess volume(3 * run + 40, 1, sectorSize);
        const std::map<uint32_t, std::vector<unsigned char>> photos = {
            {10, miniJpeg(2, sectorSize, 0x11)},
            {run - 1, miniJpeg(4, sectorSize, 0x22)},            // across the first run's end
            {2 * run - 5, miniJpeg(run + 20, sectorSize, 0x33)}, // longer than a run
        };
        Files expected;
        for (const auto& [sector, bytes] : photos) {
            volume.put(sector, bytes);
            expected[std::to_string(sector + 1982) + ".jpg"] = bytes;
        }
        CRecordingFrontEnd ui(out.path());
        CScanner scanner(&volume);
        EXPECT_EQ(scanner.run(&ui), CScanner::Outcome::Completed);
        for (const auto& [first, last] : volume.clusterReads)
            EXPECT_LE(size_t(last - first + 1) * sectorSize, kRunBytesBound);
        EXPECT_EQ(filesIn(out.path()), expected);
    }
}
