// vallora-recover --resume: a sweep killed at any point (SIGKILL, so nothing
// of it runs after the signal) leaves the photos it found on disk, and taken
// up again writes exactly what an uninterrupted sweep writes; a resume file of another source, or a
// damaged one, is refused; a finished sweep leaves none.
#include "CChildProcess.h"
#include "CDigest.h"
#include "CDiskImageMaker.h"
#include "CJpegMaker.h"
#include "CTempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kProgram = VALLORA_RECOVER;
const char kResumeFile[] = ".vallora-resume";
constexpr uint64_t kSector = 512;
constexpr uint64_t kRunSectors = 40000; // the sweep's runs: a checkpoint after each

// An image of imageMiB with photos: one a few sectors before the end of
// every run of the sweep (it is following that photo when it records its
// position), and more at places the seed picks. A raw image, or an empty
// FAT32 volume of 4 KiB clusters (mkfs.vfat) whose free clusters hold the
// photos at sectors inside clusters; false when it cannot be made.
bool makeCard(const std::string& path, uint64_t imageMiB, uint32_t seed, bool fat32) {
    const uint64_t sectors = (imageMiB << 20) / kSector;
    uint64_t firstRun = 1; // the first sector of the sweep's first run
    if (fat32) {
        const std::string quoted = CDiskImageMaker::quote(path);
        if (!CDiskImageMaker::haveTool("mkfs.vfat") ||
            !CDiskImageMaker::run("truncate -s " + std::to_string(imageMiB) + "M " + quoted +
                                  " && mkfs.vfat -F 32 -s 8 " + quoted + " >/dev/null"))
            return false;
        // Boot sector: reserved sectors (u16 at 14), FATs (u8 at 16),
        // sectors per FAT (u32 at 36); cluster 2 (the root folder) comes
        // first, the sweep starts at cluster 3.
        const auto boot = CTempDir::readFile(path);
        auto le = [&boot](size_t at, int bytes) {
            uint64_t value = 0;
            for (int b = bytes - 1; b >= 0; --b)
                value = value << 8 | boot[at + size_t(b)];
            return value;
        };
        firstRun = le(14, 2) + le(16, 1) * le(36, 4) + 8;
    } else {
        CTempDir::writeFile(path, {});
        if (::truncate(path.c_str(), off_t(sectors * kSector)) != 0)
            return false;
    }
    std::vector<std::vector<unsigned char>> photos;
    for (uint32_t k = 0; k < 12; ++k)
        photos.push_back(CJpegMaker::make(k % 3 == 0   ? CJpegMaker::Kind::Exif
                                          : k % 3 == 1 ? CJpegMaker::Kind::Jfif
                                                       : CJpegMaker::Kind::Dqt,
                                          320 + 16 * int(k), 240, 100 + k));
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return false;
    std::mt19937 random(seed);
    uint64_t next = firstRun;
    uint32_t k = 0;
    bool written = true;
    auto place = [&](uint64_t sector) {
        const auto& photo = photos[k++ % photos.size()];
        const uint64_t length = (photo.size() + kSector - 1) / kSector;
        if (sector < next || sector + length + 2 >= sectors)
            return;
        written = written && ::pwrite(fd, photo.data(), photo.size(), off_t(sector * kSector)) ==
                                 ssize_t(photo.size());
        next = sector + length + 1;
    };
    for (uint64_t runEnd = firstRun + kRunSectors; runEnd < sectors; runEnd += kRunSectors) {
        for (int more = 0; more < 6; ++more)
            place(next + random() % ((runEnd - next) / 6 + 1));
        place(runEnd - 21);
    }
    ::close(fd);
    return written;
}

// The folder's files, by name: the photos, and any other file left there.
std::map<std::string, std::vector<unsigned char>> folderFiles(const std::string& folder) {
    std::map<std::string, std::vector<unsigned char>> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = CTempDir::readFile(entry.path().string());
    return files;
}

// The first value of key in the folder's resume file, or -1 when it has none.
long long resumeValue(const std::string& folder, const std::string& key) {
    std::string text;
    try {
        const auto bytes = CTempDir::readFile(folder + "/" + kResumeFile);
        text.assign(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        return -1;
    }
    const size_t at = text.find("\n" + key + " ");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size() + 2);
}

size_t photosIn(const std::string& folder) {
    return CTempDir::photosIn(folder).size();
}

// Where a run is killed: once the resume file says the sweep passed
// sector (when sector > 0), or once the folder holds photos photos.
struct tagKillPoint {
    uint64_t sector = 0;
    size_t photos = 0;
};

// Runs argv and kills it with SIGKILL at the point; false when the program
// ended on its own first.
bool runAndKill(const std::vector<std::string>& argv, const std::string& folder,
                const tagKillPoint& point) {
    CChildProcess child(argv);
    for (;;) {
        if (child.ended())
            return false;
        const bool reached = point.sector > 0 ? resumeValue(folder, "next-sector") >=
                                                    static_cast<long long>(point.sector)
                                              : photosIn(folder) >= point.photos;
        if (reached) {
            child.signal(SIGKILL);
            EXPECT_EQ(child.wait(), 128 + SIGKILL);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

std::string summaryCount(const std::string& out) {
    const size_t at = out.find("成功恢复");
    return at == std::string::npos ? "" : out.substr(at, out.find("个文件", at) - at);
}

class ResumeTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("VALLORA_RESUME_EVERY_MS", "0", 1); }
    void TearDown() override { ::unsetenv("VALLORA_RESUME_EVERY_MS"); }
};

} // namespace

class KilledSweepTest : public ResumeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledSweepTest, KilledAnywhereAndResumedWritesWhatAWholeSweepWrites) {
    CTempDir dir;
    constexpr uint64_t kImageMiB = 192; // 10 runs, so 10 checkpoints in the sweep
    const std::string card = dir.file("card.img");
    if (!makeCard(card, kImageMiB, 7, GetParam()))
        GTEST_SKIP() << "mkfs.vfat cannot make the FAT32 card";
    fs::create_directory(dir.file("whole"));
    std::string wholeOut;
    ASSERT_EQ(
        CChildProcess::run({kProgram, "--no-report", "-q", card, dir.file("whole")}, &wholeOut), 0);
    const auto whole = folderFiles(dir.file("whole"));
    ASSERT_GT(whole.size(), 50u);
    EXPECT_EQ(whole.count(kResumeFile), 0u) << "a finished sweep leaves no resume file";

    // Kill points: in the sweep at a sector the seed picks (the first kill,
    // and for some seeds the resumed run killed again), or while the found
    // photos are written.
    const uint64_t sectors = (kImageMiB << 20) / kSector;
    int killed = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const std::string out = dir.file("out" + std::to_string(seed));
        fs::create_directory(out);
        std::vector<tagKillPoint> points;
        for (int kill = 0; kill < (seed % 3 == 0 ? 2 : 1); ++kill) {
            tagKillPoint point;
            if (seed % 4 == 0)
                point.photos = 1 + random() % (whole.size() - 1);
            else
                point.sector = 1 + random() % sectors;
            points.push_back(point);
        }
        const std::vector<std::string> fresh = {kProgram, "--no-report", "-q", card, out};
        std::vector<std::string> argv = fresh;
        bool killedLast = false;
        for (const tagKillPoint& point : points) {
            killedLast = runAndKill(argv, out, point);
            if (!killedLast)
                break;
            ++killed;
            // A kill that lands after the run removed its resume file (its
            // last step) finds a finished sweep: it is swept again into the
            // same folder, which writes nothing new.
            argv = fs::exists(out + "/" + kResumeFile)
                       ? std::vector<std::string>{kProgram, "--resume", "-q", out}
                       : fresh;
        }
        std::string resumedOut, resumedErr;
        if (killedLast) {
            ASSERT_EQ(CChildProcess::run(argv, &resumedOut, &resumedErr), 0) << resumedErr;
            if (argv != fresh) {
                EXPECT_EQ(summaryCount(resumedOut), summaryCount(wholeOut)) << resumedOut;
            }
        }
        EXPECT_EQ(folderFiles(out), whole);
    }
    EXPECT_GE(killed, 12);
}

INSTANTIATE_TEST_SUITE_P(Cards, KilledSweepTest, ::testing::Values(false, true),
                         [](const auto& card) { return card.param ? "Fat32" : "Raw"; });

TEST_F(ResumeTest, KilledMidSweepLeavesThePhotosFoundOnDisk) {
    // Photos are written as they are found: a sweep killed half way leaves
    // every photo that ends before the point it had recorded in the folder,
    // as the whole sweep writes it, and nothing else but the resume file.
    CTempDir dir;
    constexpr uint64_t kImageMiB = 96;
    const std::string card = dir.file("card.img");
    ASSERT_TRUE(makeCard(card, kImageMiB, 11, false));
    fs::create_directory(dir.file("whole"));
    ASSERT_EQ(CChildProcess::run({kProgram, "--no-report", "-q", card, dir.file("whole")}), 0);
    const auto whole = folderFiles(dir.file("whole"));
    fs::create_directory(dir.file("out"));
    const uint64_t half = (kImageMiB << 20) / kSector / 2;
    ASSERT_TRUE(runAndKill({kProgram, "--no-report", "-q", card, dir.file("out")}, dir.file("out"),
                           {half, 0}));
    const long long point = resumeValue(dir.file("out"), "next-sector");
    ASSERT_GE(point, static_cast<long long>(half));
    const auto out = folderFiles(dir.file("out"));
    size_t before = 0;
    for (const auto& [name, bytes] : whole) {
        const uint64_t first = std::stoull(name) - 1982;
        if (first + (bytes.size() + kSector - 1) / kSector <= uint64_t(point)) {
            ++before;
            EXPECT_TRUE(out.count(name) && out.at(name) == bytes) << name;
        }
    }
    EXPECT_GE(before, 10u);
    for (const auto& [name, bytes] : out)
        EXPECT_TRUE(name == kResumeFile || (whole.count(name) && whole.at(name) == bytes)) << name;
}

TEST_F(ResumeTest, StoppedWithCtrlCAndResumed) {
    // Ctrl-C writes what was found and leaves the resume file; --resume
    // finds the rest, and the photos written before are not written again.
    CTempDir dir;
    const std::string card = dir.file("card.img");
    ASSERT_TRUE(makeCard(card, 96, 3, false));
    fs::create_directory(dir.file("whole"));
    ASSERT_EQ(CChildProcess::run({kProgram, "--no-report", "-q", card, dir.file("whole")}), 0);
    fs::create_directory(dir.file("out"));
    {
        CChildProcess child({kProgram, "--no-report", "-q", card, dir.file("out")});
        while (!child.ended() && resumeValue(dir.file("out"), "next-sector") < 100000)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        child.signal(SIGINT);
        const int status = child.wait();
        ASSERT_EQ(status, 5) << child.err();
        EXPECT_NE(child.err().find("vallora-recover --resume " + dir.file("out")),
                  std::string::npos)
            << child.err();
    }
    ASSERT_GE(resumeValue(dir.file("out"), "written"), 1);
    std::string out, err;
    ASSERT_EQ(CChildProcess::run({kProgram, "--resume", card, dir.file("out")}, &out, &err), 0)
        << err;
    EXPECT_EQ(err.find("not written again"), std::string::npos) << err;
    EXPECT_EQ(folderFiles(dir.file("out")), folderFiles(dir.file("whole")));
}

TEST_F(ResumeTest, RefusedResumes) {
    CTempDir dir;
    const std::string card = dir.file("card.img");
    ASSERT_TRUE(makeCard(card, 48, 5, false));
    // Sources that are not the card: one byte changed at its start, and
    // one sector longer.
    fs::copy_file(card, dir.file("changed.img"));
    {
        const int fd = ::open(dir.file("changed.img").c_str(), O_WRONLY);
        ASSERT_EQ(::pwrite(fd, "x", 1, 100), 1);
        ::close(fd);
    }
    fs::copy_file(card, dir.file("longer.img"));
    ASSERT_EQ(::truncate(dir.file("longer.img").c_str(), off_t((48 << 20) + 512)), 0);
    fs::create_directory(dir.file("out"));
    ASSERT_TRUE(runAndKill({kProgram, "--no-report", "-q", card, dir.file("out")}, dir.file("out"),
                           {40000, 0}));
    const auto good = CTempDir::readFile(dir.file("out") + "/" + kResumeFile);
    std::string text(good.begin(), good.end());

    struct tagCase {
        const char* what;
        std::string fileText; // "" removes the file
        std::string source;   // "" for none given
        int status;
        const char* message;
    };
    std::string flipped = text;
    flipped[flipped.find("next-sector ") + 12] ^= 1;
    const std::vector<tagCase> cases = {
        {"another first sector", text, dir.file("changed.img"), 3, "its bytes differ"},
        {"another size", text, dir.file("longer.img"), 3, "its size is"},
        {"a changed byte", flipped, "", 4, "damaged"},
        {"cut short", text.substr(0, text.size() / 2), "", 4, "damaged"},
        {"another file", "hello\n", "", 4, "not a Vallora resume file"},
        {"a newer format", "vallora-resume 9\n", "", 4, "format 9"},
        {"no resume file", "", "", 4, "holds no interrupted sweep"},
    };
    for (const tagCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("out") + "/" + kResumeFile;
        fs::remove(path);
        if (!c.fileText.empty())
            CTempDir::writeFile(path,
                                std::vector<unsigned char>(c.fileText.begin(), c.fileText.end()));
        std::vector<std::string> argv = {kProgram, "--resume", "-q"};
        if (!c.source.empty())
            argv.push_back(c.source);
        argv.push_back(dir.file("out"));
        std::string err;
        EXPECT_EQ(CChildProcess::run(argv, nullptr, &err), c.status) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // The source given again by name is taken when it is the same.
    CTempDir::writeFile(dir.file("out") + "/" + kResumeFile, good);
    fs::copy_file(card, dir.file("renamed.img"));
    std::string err;
    EXPECT_EQ(
        CChildProcess::run({kProgram, "--resume", "-q", dir.file("renamed.img"), dir.file("out")},
                           nullptr, &err),
        0)
        << err;
    EXPECT_FALSE(fs::exists(dir.file("out") + "/" + kResumeFile));
}

TEST_F(ResumeTest, ForgedResumeFilesAreRefusedBeforeAnythingIsWritten) {
    CTempDir dir;
    const std::string card = dir.file("card.img"), out = dir.file("out");
    ASSERT_TRUE(makeCard(card, 48, 7, false));
    fs::create_directory(out);
    ASSERT_TRUE(runAndKill({kProgram, "--no-report", "-q", card, out}, out, {40000, 0}));
    const auto good = CTempDir::readFile(out + "/" + kResumeFile);
    const std::string body(
        good.begin(), good.begin() + long(std::string(good.begin(), good.end()).rfind("sha256 ")));
    // body with the line that begins with key replaced by lines (with
    // lines added at its end for no key), signed.
    auto forged = [&body](const std::string& key, const std::string& lines) {
        std::string text = body;
        const size_t at = key.empty() ? text.size() : text.find("\n" + key) + 1;
        EXPECT_NE(at, 0u) << key;
        text.replace(at, key.empty() ? 0 : text.find('\n', at) + 1 - at, lines);
        const std::vector<unsigned char> bytes(text.begin(), text.end());
        return text + "sha256 " + CDigest::sha256Hex(bytes) + "\n";
    };
    // A file only root may read, named as the source.
    const std::string secret = dir.file("secret");
    CTempDir::writeFile(secret, std::vector<unsigned char>(631, 'x'));
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string written = "written " + std::to_string(resumeValue(out, "written")) + "\n";
    const struct {
        const char* what;
        std::string text;
        int status;
        const char* says;
        const char* neverSays;
    } cases[] = {
        {"bytes that are no photo", forged("written ", written + "found 0 0 511\n"), 4,
         "did not find", nullptr},
        {"an image past the card's end", forged("", "found 99999999 99999999 3\n"), 4,
         "outside the volume", nullptr},
        {"a wrapped count", forged("written ", "written 4294967295\n"), 4,
         "'written' is out of range", nullptr},
        {"another file as the source", forged("source-path ", "source-path " + secret + "\n"), 3,
         "its size is not the", "631"},
        {"escape sequences in the source",
         forged("source-path ", "source-path /nowhere/%1B]0;owned%07%1B[2J\n"), 3, "\\x1B]0;owned",
         "\x1B"},
    };
    const size_t photosBefore = photosIn(out);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = out + "/" + kResumeFile;
        fs::remove(path);
        CTempDir::writeFile(path, std::vector<unsigned char>(c.text.begin(), c.text.end()));
        std::string err;
        EXPECT_EQ(CChildProcess::run({kProgram, "--resume", "-q", out}, nullptr, &err), c.status)
            << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        if (c.neverSays) {
            EXPECT_EQ(err.find(c.neverSays), std::string::npos) << err;
        }
        EXPECT_EQ(photosIn(out), photosBefore);
    }
}

namespace {

// A raw card for the thorough mode: photos at any byte (sector-aligned or
// not), copies of photos written before (duplicates), photos cut short by
// noise (partial files), photos in two pieces with noise between (the
// piece search), and one photo across each of the sweep's 2 MiB reads,
// with noise between them.
bool makeThoroughCard(const std::string& path, uint64_t imageMiB, uint32_t seed) {
    const uint64_t bytes = imageMiB << 20;
    std::mt19937 random(seed);
    std::vector<unsigned char> card(bytes, 0);
    std::vector<std::vector<unsigned char>> photos;
    auto noise = [&](uint64_t at, uint64_t length) {
        for (uint64_t k = at; k < at + length && k < bytes; ++k)
            card[k] = static_cast<unsigned char>(random());
    };
    uint64_t next = 4096;
    auto put = [&](const std::vector<unsigned char>& photo, uint64_t at, uint64_t from,
                   uint64_t length) {
        if (at + length + 64 >= bytes)
            return false;
        std::copy(photo.begin() + long(from), photo.begin() + long(from + length),
                  card.begin() + long(at));
        next = at + length;
        return true;
    };
    constexpr uint64_t kRead = 2u << 20;
    for (uint32_t k = 0;; ++k) {
        // A few broken photos (each costs a search of the card): kind 0
        // cut short, 1 in two pieces, 2 a copy, else a new photo.
        const uint32_t kind = k % 40 == 17 ? 0 : k % 40 == 37 ? 1 : 2 + random() % 10;
        if (kind != 2 || photos.empty()) {
            CJpegMaker::tagStyle style;
            style.progressive = k % 4 == 3;
            style.restartRows = k % 3 == 1 ? 2 : 0;
            photos.push_back(CJpegMaker::make(CJpegMaker::Kind(k % 5), 160 + 16 * int(k % 8), 120,
                                              seed * 1000 + k, 85, style));
        }
        // A new photo, or (kind 2) a copy of one before.
        const auto& photo = kind == 2 ? photos[random() % photos.size()] : photos.back();
        // Zeros, then noise, or nothing between.
        const uint64_t zeros = random() % 3 == 0 ? 0 : random() % 160000;
        const uint64_t gap = random() % 3 == 0 ? 0 : random() % 1500;
        noise(next + zeros, gap);
        uint64_t at = next + zeros + gap;
        if (random() % 2 == 0)
            at = (at + 511) / 512 * 512; // sector-aligned
        // Across the next 2 MiB read when it comes close.
        const uint64_t boundary = (at / kRead + 1) * kRead;
        if (boundary - at < photo.size() + 30000 && boundary - photo.size() / 2 >= at)
            at = boundary - photo.size() / 2;
        bool placed;
        if (kind == 0) { // cut short by noise
            placed = put(photo, at, 0, photo.size() * 6 / 10);
            noise(next, 3000);
            next += 3000;
        } else if (kind == 1) { // two pieces, noise between
            const uint64_t half = photo.size() / 2 / 512 * 512;
            placed = put(photo, (at + 511) / 512 * 512, 0, half);
            noise(next, 4096);
            placed = placed && put(photo, next + 4096, half, photo.size() - half);
        } else {
            placed = put(photo, at, 0, photo.size());
        }
        if (!placed)
            break;
    }
    CTempDir::writeFile(path, card);
    return true;
}

// Every file under folder (partial/ too), by its path in it.
std::map<std::string, std::vector<unsigned char>> treeFiles(const std::string& folder) {
    std::map<std::string, std::vector<unsigned char>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] =
                CTempDir::readFile(entry.path().string());
    return files;
}

// The summary's counts: photos written, copies skipped, partial files, in
// the order they stand ("成功恢复12", "跳过2", "1个不完整").
std::string summaryCounts(const std::string& out) {
    auto isDigit = [&](size_t at) { return at < out.size() && out[at] >= '0' && out[at] <= '9'; };
    std::map<size_t, std::string> found;
    for (const std::string word : {"成功恢复", "跳过"})
        for (size_t at = out.find(word); at != std::string::npos; at = out.find(word, at + 1)) {
            size_t end = at + word.size();
            while (isDigit(end))
                ++end;
            if (end > at + word.size())
                found[at] = out.substr(at, end - at);
        }
    const std::string partial = "个不完整";
    for (size_t at = out.find(partial); at != std::string::npos; at = out.find(partial, at + 1)) {
        size_t begin = at;
        while (begin > 0 && isDigit(begin - 1))
            --begin;
        if (begin < at)
            found[begin] = out.substr(begin, at + partial.size() - begin);
    }
    std::string counts;
    for (const auto& [at, text] : found)
        counts += text + ";";
    return counts;
}

} // namespace

TEST_F(ResumeTest, ThoroughSweepKilledAtSixteenPointsWritesWhatAWholeSweepWrites) {
    // Killed by the sector its resume file says it passed, or by the photos
    // (or partial files) written, never by time; taken up again with
    // --resume (with other threads than it was started with), the folder
    // holds what an uninterrupted thorough sweep writes, and the summary
    // says the same counts.
    CTempDir dir;
    constexpr uint64_t kImageMiB = 12;
    const std::string card = dir.file("card.img");
    ASSERT_TRUE(makeThoroughCard(card, kImageMiB, 5));
    std::map<std::string, std::vector<unsigned char>> whole[2];
    std::string wholeOut[2];
    for (int partial = 0; partial < 2; ++partial) {
        const std::string folder = dir.file(partial ? "whole-partial" : "whole");
        fs::create_directory(folder);
        std::vector<std::string> argv = {kProgram, "--thorough", "--no-report", "-q"};
        if (partial)
            argv.push_back("--keep-partial");
        argv.insert(argv.end(), {card, folder});
        ASSERT_EQ(CChildProcess::run(argv, &wholeOut[partial]), 0);
        whole[partial] = treeFiles(folder);
        EXPECT_EQ(whole[partial].count(kResumeFile), 0u);
    }
    ASSERT_GT(whole[0].size(), 40u);
    ASSERT_GT(whole[1].size(), whole[0].size()) << "the card holds partial files";
    EXPECT_NE(wholeOut[0].find("跳过"), std::string::npos) << "the card holds copies";

    const uint64_t sectors = (kImageMiB << 20) / kSector;
    int killed = 0;
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const bool partial = seed % 2 == 0;
        const std::string out = dir.file("thorough" + std::to_string(seed));
        fs::create_directory(out);
        std::vector<tagKillPoint> points;
        for (int kill = 0; kill < (seed % 3 == 0 ? 2 : 1); ++kill) {
            tagKillPoint point;
            // Its last checkpoint comes at 10 of its 12 MiB.
            if (seed % 4 == 1)
                point.photos = 1 + random() % (whole[0].size() - 1);
            else
                point.sector = 1 + random() % (sectors * 4 / 5);
            points.push_back(point);
        }
        const std::string threads = std::to_string(1 + seed % 3);
        std::vector<std::string> fresh = {kProgram, "--thorough", "--no-report",
                                          "-q",     "--threads",  threads};
        if (partial)
            fresh.push_back("--keep-partial");
        fresh.insert(fresh.end(), {card, out});
        std::vector<std::string> argv = fresh;
        bool killedLast = false;
        for (const tagKillPoint& point : points) {
            killedLast = runAndKill(argv, out, point);
            if (!killedLast)
                break;
            ++killed;
            argv = fs::exists(out + "/" + kResumeFile)
                       ? std::vector<std::string>{kProgram,
                                                  "--resume",
                                                  "-q",
                                                  "--threads",
                                                  std::to_string(1 + (seed + 1) % 3),
                                                  out}
                       : fresh;
        }
        std::string resumedOut, resumedErr;
        if (killedLast) {
            ASSERT_EQ(CChildProcess::run(argv, &resumedOut, &resumedErr), 0) << resumedErr;
            if (argv != fresh) {
                EXPECT_EQ(summaryCounts(resumedOut), summaryCounts(wholeOut[partial]))
                    << resumedOut;
            }
        }
        EXPECT_EQ(treeFiles(out), whole[partial]);
    }
    EXPECT_GE(killed, 12);
}

TEST_F(ResumeTest, ForgedThoroughLinesAreRefusedBeforeAnythingIsWritten) {
    // What a thorough sweep carries by its pieces must lie in free clusters
    // of the source, and a photo must begin like one: else the file is
    // refused before anything is written.
    CTempDir dir;
    const std::string card = dir.file("card.img"), out = dir.file("out");
    ASSERT_TRUE(makeThoroughCard(card, 12, 3));
    fs::create_directory(out);
    ASSERT_TRUE(
        runAndKill({kProgram, "--thorough", "--no-report", "-q", card, out}, out, {8000, 0}));
    const auto good = CTempDir::readFile(out + "/" + kResumeFile);
    std::string body(good.begin(), good.end());
    body.erase(body.rfind("sha256 "));
    ASSERT_EQ(body.rfind("vallora-resume 2\n", 0), 0u);
    auto withLine = [&body](const std::string& line) {
        const std::string text = body + line;
        const std::vector<unsigned char> bytes(text.begin(), text.end());
        return text + "sha256 " + CDigest::sha256Hex(bytes) + "\n";
    };
    const struct {
        const char* what;
        std::string text;
        const char* says;
    } cases[] = {
        {"a photo that is zeros", withLine("photo 1 0 0 512\n"), "JPEG start signature"},
        {"a partial file past the end", withLine("partial 1 99999999 0 10\n"),
         "outside the volume"},
        {"more bytes than the card", withLine("partial 1 1 0 999999999999\n"),
         "more bytes than the volume"},
    };
    const size_t photosBefore = photosIn(out);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = out + "/" + kResumeFile;
        fs::remove(path);
        CTempDir::writeFile(path, std::vector<unsigned char>(c.text.begin(), c.text.end()));
        std::string err;
        EXPECT_EQ(CChildProcess::run({kProgram, "--resume", "-q", out}, nullptr, &err), 4) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(photosIn(out), photosBefore);
    }
}
