// vallora-recover --image-first/--image-only on the failing device (a disk
// image served through FUSE, EIO over chosen areas, slow over others): the
// copy's map is GNU ddrescue's, a killed copy goes on to the same end, the
// two programs continue each other's maps, and the copy is swept with the
// areas it could not read counted as unreadable.
#include "CChildProcess.h"
#include "CFailingDevice.h"
#include "CJpegMaker.h"
#include "CTempDir.h"
#include "CXmlDocument.h"
#include "imaging/CRescueMapFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kProgram = VALLORA_RECOVER;
const std::string kDdrescue = "/usr/bin/ddrescue";
constexpr uint64_t kCardBytes = 8u << 20;

// Bad areas of a few sectors to 80 KiB, at and across 64 KiB boundaries,
// one at the very start and one at the end; a slow stretch pass 1 skips.
const std::string kFaults = "--bad 0-1536 --bad 1000000-1003000 --bad 5M-5200K "
                            "--bad 7M-7340544 --bad 8387584-8M --slow 3M-3200K:600";

std::string unavailable() {
    if (!CFailingDevice::unavailableReason().empty())
        return CFailingDevice::unavailableReason();
    if (::access(kDdrescue.c_str(), X_OK) != 0)
        return "no GNU ddrescue here (Debian package gddrescue)";
    return "";
}

void makeNoise(const std::string& path, uint64_t bytes) {
    std::vector<unsigned char> data(bytes);
    uint32_t x = 2463534242u;
    for (unsigned char& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x);
    }
    CTempDir::writeFile(path, data);
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A map file's areas, as "pos+size:status" words; "" when it cannot be read.
std::string areasOf(const std::string& mapPath) {
    CRescueMap map;
    std::string error;
    if (!CRescueMapFile::parse(readText(mapPath), map, error))
        return "";
    std::string text;
    for (const CRescueMap::tagBlock& b : map.blocks())
        text += std::to_string(b.pos) + "+" + std::to_string(b.size) + ":" + char(b.status) + " ";
    return text;
}

// The copy's status character in a map file ('?' copying, '*' trimming...); 0 when none.
char phaseOf(const std::string& mapPath) {
    CRescueMap map;
    std::string error;
    return CRescueMapFile::parse(readText(mapPath), map, error) ? char(map.phase) : 0;
}

// Sectors delivered by more than one successful read in the fixture's read
// log ("OFFSET LENGTH ERROR" lines).
uint64_t sectorsDeliveredTwice(const std::string& logPath) {
    std::map<uint64_t, int> delivered;
    std::istringstream log(readText(logPath));
    uint64_t offset = 0;
    uint64_t length = 0;
    int error = 0;
    uint64_t twice = 0;
    while (log >> offset >> length >> error) {
        if (error != 0)
            continue;
        for (uint64_t s = offset / 512; s < (offset + length + 511) / 512; ++s)
            if (++delivered[s] == 2)
                ++twice;
    }
    return twice;
}

// Runs the copy until the map shows the state asked for, then kills it.
void killWhen(const std::vector<std::string>& argv, const std::string& mapPath,
              const std::function<bool()>& reached) {
    CChildProcess copy(argv);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!copy.ended() && !reached() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    copy.signal(SIGKILL);
    copy.wait();
    (void)mapPath;
}

struct tagCard {
    CTempDir dir;
    std::unique_ptr<CFailingDevice> device;
    explicit tagCard(const std::string& faults, const std::string& readLog = "") {
        makeNoise(dir.file("card.img"), kCardBytes);
        device = std::make_unique<CFailingDevice>(
            dir.file("card.img"), dir.file("mnt"),
            faults + (readLog.empty() ? "" : " --read-log " + readLog));
    }
};

// The uninterrupted copy that the others must end as.
struct tagReference {
    std::string areas;
    std::vector<unsigned char> image;
};

const tagReference& reference() {
    static tagReference made = [] {
        tagReference r;
        tagCard card(kFaults);
        const std::string image = card.dir.file("whole.img");
        EXPECT_EQ(CChildProcess::run({kProgram, "-q", "--image-only", image, card.device->path()}),
                  7);
        r.areas = areasOf(image + ".map");
        r.image = CTempDir::readFile(image);
        return r;
    }();
    return made;
}

} // namespace

// ddrescue and vallora-recover copy the same failing device into the same
// map: every sector that reads is finished, every one that does not is
// bad; each reads every good sector once.
TEST(Imaging, CopiesAFailingDeviceIntoDdrescuesMap) {
    if (!unavailable().empty())
        GTEST_SKIP() << unavailable();
    CTempDir logs;
    tagCard card(kFaults, logs.file("reads.log"));
    ASSERT_TRUE(card.device->mounted());
    const std::string ours = card.dir.file("ours.img");
    std::string err;
    EXPECT_EQ(
        CChildProcess::run({kProgram, "--image-only", ours, card.device->path()}, nullptr, &err), 7)
        << err;
    EXPECT_NE(err.find("in 5 areas not read"), std::string::npos) << err;
    const uint64_t oursTwice = sectorsDeliveredTwice(logs.file("reads.log"));
    ::unlink(logs.file("reads.log").c_str());

    const std::string theirs = card.dir.file("theirs.img");
    EXPECT_EQ(CChildProcess::run({kDdrescue, "-q", card.device->path(), theirs, theirs + ".map"}),
              0);
    const uint64_t theirsTwice = sectorsDeliveredTwice(logs.file("reads.log"));

    EXPECT_FALSE(areasOf(ours + ".map").empty());
    EXPECT_EQ(areasOf(ours + ".map"), areasOf(theirs + ".map"));
    // ddrescue's image ends where its last good byte does; the rest of ours
    // is the holes of the bad areas.
    std::vector<unsigned char> theirBytes = CTempDir::readFile(theirs);
    theirBytes.resize(kCardBytes, 0);
    EXPECT_TRUE(CTempDir::readFile(ours) == theirBytes);
    EXPECT_EQ(oursTwice, 0u);
    EXPECT_EQ(theirsTwice, 0u);
    // The bad areas are exactly the faults, to the sector.
    EXPECT_EQ(areasOf(ours + ".map"), reference().areas);
    EXPECT_NE(reference().areas.find("0+1536:- 1536+"), std::string::npos) << reference().areas;
    EXPECT_NE(reference().areas.find("5242880+81920:-"), std::string::npos);
}

// Killed in pass 1, in trimming and in scraping, and given the same command
// again each time: the image and the map end as the uninterrupted copy's.
TEST(Imaging, AKilledCopyGoesOnToTheSameEnd) {
    if (!unavailable().empty())
        GTEST_SKIP() << unavailable();
    tagCard card(kFaults);
    const std::string image = card.dir.file("copy.img");
    const std::string map = image + ".map";
    const std::vector<std::string> argv = {kProgram, "-q", "--image-only", image,
                                           card.device->path()};
    killWhen(argv, map, [&] { return areasOf(map).find(":+") != std::string::npos; });
    killWhen(argv, map, [&] { return phaseOf(map) == '*'; });
    killWhen(argv, map, [&] { return phaseOf(map) == '/'; });
    std::string err;
    EXPECT_EQ(CChildProcess::run(argv, nullptr, &err), 7) << err;
    EXPECT_NE(err.find("Going on copying"), std::string::npos) << err;
    EXPECT_EQ(areasOf(map), reference().areas);
    EXPECT_TRUE(CTempDir::readFile(image) == reference().image);
}

// ddrescue goes on with a copy vallora-recover began, and vallora-recover
// with one ddrescue began (without scraping).
TEST(Imaging, DdrescueAndValloraContinueEachOthersMaps) {
    if (!unavailable().empty())
        GTEST_SKIP() << unavailable();
    tagCard card(kFaults);
    {
        const std::string image = card.dir.file("ours-first.img");
        const std::string map = image + ".map";
        killWhen({kProgram, "-q", "--image-only", image, card.device->path()}, map,
                 [&] { return phaseOf(map) == '*'; });
        ASSERT_EQ(phaseOf(map), '*');
        EXPECT_EQ(CChildProcess::run({kDdrescue, "-q", card.device->path(), image, map}), 0);
        EXPECT_EQ(areasOf(map), reference().areas);
        EXPECT_TRUE(CTempDir::readFile(image) == reference().image);
    }
    {
        const std::string image = card.dir.file("theirs-first.img");
        const std::string map = image + ".map";
        EXPECT_EQ(CChildProcess::run({kDdrescue, "-q", "-n", card.device->path(), image, map}), 0);
        ASSERT_NE(areasOf(map).find(":/"), std::string::npos) << areasOf(map);
        std::string err;
        EXPECT_EQ(CChildProcess::run({kProgram, "-q", "--image-only", image, card.device->path()},
                                     nullptr, &err),
                  7)
            << err;
        EXPECT_EQ(areasOf(map), reference().areas);
        EXPECT_TRUE(CTempDir::readFile(image) == reference().image);
    }
}

// An existing image is never replaced, and a map that cannot be the
// source's is refused; the files stay as they were.
TEST(Imaging, RefusesWhatItWouldReplaceOrCannotTrust) {
    CTempDir dir;
    makeNoise(dir.file("card.img"), 1 << 20);
    struct tagCase {
        const char* name;
        std::string imageBytes; // "-": no image
        std::string mapText;    // "": no map
        int status;
        const char* says;
    };
    const tagCase cases[] = {
        {"an image without its map", "older copy", "", 4, "never replaced"},
        {"a damaged map", "", "0x0 ? 1\n0x0 0x100 +\n0x200 0x100 +\n", 4, "line 3"},
        {"the map of a larger source", "", "0x0 ? 1\n0x0 0x200000 ?\n", 4, "more than"},
        {"a map that says bytes were copied into a missing image", "-",
         "0x0 ? 1\n0x0 0x200 +\n0x200 0xFFE00 ?\n", 4, "missing"},
    };
    for (const tagCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir.file("copy.img");
        fs::remove(image);
        fs::remove(image + ".map");
        if (c.imageBytes != "-")
            CTempDir::writeFile(image, {c.imageBytes.begin(), c.imageBytes.end()});
        if (!c.mapText.empty())
            CTempDir::writeFile(image + ".map", {c.mapText.begin(), c.mapText.end()});
        std::string err;
        EXPECT_EQ(CChildProcess::run({kProgram, "--image-only", image, dir.file("card.img")},
                                     nullptr, &err),
                  c.status);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        if (c.imageBytes != "-") {
            EXPECT_EQ(CTempDir::readFile(image),
                      std::vector<unsigned char>(c.imageBytes.begin(), c.imageBytes.end()));
        } else {
            EXPECT_FALSE(fs::exists(image));
        }
        if (!c.mapText.empty()) {
            EXPECT_EQ(readText(image + ".map"), c.mapText);
        }
    }
    // The image may not be written into a folder that is not there.
    std::string err;
    EXPECT_EQ(CChildProcess::run(
                  {kProgram, "--image-only", dir.file("no/copy.img"), dir.file("card.img")},
                  nullptr, &err),
              4);
}

// --image-first copies the card and sweeps the copy: the photo over the bad
// area is not taken from the image's zeros, the others are recovered, and
// report.xml lists the area the copy could not read.
TEST(Imaging, SweepsTheCopyWithItsUnreadAreasUnreadable) {
    if (!CFailingDevice::unavailableReason().empty())
        GTEST_SKIP() << CFailingDevice::unavailableReason();
    CTempDir dir;
    CTempDir::writeFile(dir.file("card.img"), std::vector<unsigned char>(4u << 20, 0));
    std::vector<std::vector<unsigned char>> photos;
    {
        FILE* card = std::fopen(dir.file("card.img").c_str(), "r+b");
        for (uint64_t sector : {100u, 2000u, 6000u}) {
            photos.push_back(CJpegMaker::make(CJpegMaker::Kind::Exif, 160, 120, uint32_t(sector)));
            std::fseek(card, long(sector * 512), SEEK_SET);
            std::fwrite(photos.back().data(), 1, photos.back().size(), card);
        }
        std::fclose(card);
    }
    // Two sectors inside the second photo cannot be read.
    const uint64_t badFirst = (2000 + 4) * 512;
    CFailingDevice device(dir.file("card.img"), dir.file("mnt"),
                          "--bad " + std::to_string(badFirst) + "-" +
                              std::to_string(badFirst + 1024));
    ASSERT_TRUE(device.mounted());
    fs::create_directory(dir.file("out"));
    std::string err;
    EXPECT_EQ(CChildProcess::run({kProgram, "-q", "--fs", "raw", "--image-first",
                                  dir.file("copy.img"), device.path(), dir.file("out")},
                                 nullptr, &err),
              7)
        << err;
    EXPECT_NE(err.find("count as unreadable"), std::string::npos) << err;
    EXPECT_NE(err.find("unreadable sectors: 2004-2005"), std::string::npos) << err;
    EXPECT_EQ(CTempDir::readFile(dir.file("out/2082.jpg")), photos[0]);
    EXPECT_EQ(CTempDir::readFile(dir.file("out/7982.jpg")), photos[2]);
    EXPECT_FALSE(fs::exists(dir.file("out/3982.jpg")));
    CXmlDocument report(dir.file("out/report.xml"));
    EXPECT_EQ(report.values("//vallora:unreadable//d:byte_run/@img_offset"),
              std::vector<std::string>{std::to_string(badFirst)});
    EXPECT_EQ(report.values("//vallora:unreadable//d:byte_run/@len"),
              std::vector<std::string>{"1024"});
    EXPECT_EQ(report.values("//vallora:not_copied//d:byte_run/@img_offset"),
              std::vector<std::string>{std::to_string(badFirst)});

    // Swept again later, the image finds its map by its name.
    fs::create_directory(dir.file("again"));
    EXPECT_EQ(CChildProcess::run(
                  {kProgram, "-q", "--fs", "raw", dir.file("copy.img"), dir.file("again")}),
              7);
    EXPECT_FALSE(fs::exists(dir.file("again/3982.jpg")));
}
