// vallora-recover on a failing device (a disk image served through FUSE
// that answers EIO where told): a bad patch costs its own sectors, and a
// card mostly unreadable ends with an outcome that says so.
#include "CChildProcess.h"
#include "CFailingDevice.h"
#include "CJpegMaker.h"
#include "CLoopDevice.h"
#include "CTempDir.h"
#include "CXmlDocument.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kProgram = VALLORA_RECOVER;

struct Photo {
    uint64_t sector;
    std::vector<unsigned char> bytes;
    std::string name() const { return std::to_string(sector + 1982) + ".jpg"; }
};

// A sparse card of the given size holding photos at the given sectors.
std::vector<Photo> makeCard(const std::string& path, uint64_t bytes,
                            const std::vector<uint64_t>& sectors) {
    CTempDir::writeFile(path, {});
    std::vector<Photo> photos;
    FILE* card = std::fopen(path.c_str(), "r+b");
    for (uint64_t s : sectors) {
        Photo p{s, CJpegMaker::make(CJpegMaker::Kind::Exif, 160, 120, uint32_t(s))};
        std::fseek(card, long(s * 512), SEEK_SET);
        std::fwrite(p.bytes.data(), 1, p.bytes.size(), card);
        photos.push_back(p);
    }
    std::fclose(card);
    EXPECT_EQ(::truncate(path.c_str(), off_t(bytes)), 0);
    return photos;
}

bool recovered(const std::string& out, const Photo& p) {
    return fs::exists(out + "/" + p.name()) && CTempDir::readFile(out + "/" + p.name()) == p.bytes;
}

} // namespace

// The fixture itself: EIO on the bad range only, and once a read reaches
// the byte it dies at, every read fails with ENODEV, the good ones too.
TEST(FailingDevice, FixtureFailsWhereAndWhenTold) {
    if (!CFailingDevice::unavailableReason().empty())
        GTEST_SKIP() << CFailingDevice::unavailableReason();
    CTempDir dir;
    CTempDir::writeFile(dir.file("card.img"), std::vector<unsigned char>(1 << 20, 0x5A));
    CFailingDevice device(dir.file("card.img"), dir.file("mnt"),
                          "--bad 4096-8192 --die-at-byte 512K");
    ASSERT_TRUE(device.mounted());
    const int fd = ::open(device.path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> buffer(4096);
    auto readAt = [&](off_t offset) {
        errno = 0;
        return ::pread(fd, buffer.data(), buffer.size(), offset) == ssize_t(buffer.size()) ? 0
                                                                                           : errno;
    };
    EXPECT_EQ(readAt(0), 0);
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(readAt(4096), EIO);
    EXPECT_EQ(readAt(8192), 0);
    EXPECT_EQ(readAt(600 << 10), ENODEV);
    EXPECT_EQ(readAt(0), ENODEV);
    ::close(fd);
}

// A 64 KiB patch at the start of the second 40000-sector run: every photo
// after it in that run is recovered, the patch's 128 sectors (and a few
// around its edge) are reported, and the exit status says that some sectors
// could not be read.
TEST(FailingDevice, BadPatchAtTheStartOfARunLosesNoPhotoAfterIt) {
    if (!CFailingDevice::unavailableReason().empty())
        GTEST_SKIP() << CFailingDevice::unavailableReason();
    CTempDir dir;
    const auto photos =
        makeCard(dir.file("card.img"), uint64_t(100000) * 512, {10, 40200, 55000, 70000, 85000});
    const uint64_t patch = uint64_t(40001) * 512;
    CFailingDevice device(dir.file("card.img"), dir.file("mnt"),
                          "--bad " + std::to_string(patch) + "-" + std::to_string(patch + 65536));
    ASSERT_TRUE(device.mounted());
    fs::create_directory(dir.file("out"));
    std::string out;
    std::string err;
    const int status =
        CChildProcess::run({kProgram, "--fs", "raw", device.path(), dir.file("out")}, &out, &err);
    EXPECT_EQ(status, 7) << err;
    for (const auto& p : photos)
        EXPECT_TRUE(recovered(dir.file("out"), p)) << p.name() << "\n" << err;
    EXPECT_NE(err.find("unreadable sectors: 40001-"), std::string::npos) << err;
    EXPECT_NE(out.find("扫描完成,部分扇区无法读取"), std::string::npos) << out;
    EXPECT_NE(out.find("个扇区无法读取,已跳过"), std::string::npos) << out;
}

// A card 78% unreadable in stretches shorter than the dead-card stretch
// (25 MiB of every 32 MiB), through a loop device: the photos in the
// readable stretches are recovered, and the outcome says how much could not
// be read instead of a plain "扫描完成".
TEST(FailingDevice, MostlyUnreadableCardEndsWithAnHonestOutcome) {
    if (!CFailingDevice::unavailableReason().empty())
        GTEST_SKIP() << CFailingDevice::unavailableReason();
    ASSERT_EQ(CLoopDevice::unavailableReason(), "");
    CTempDir dir;
    constexpr uint64_t kPeriod = uint64_t(32) << 20;
    constexpr uint64_t kBad = uint64_t(25) << 20;
    std::vector<uint64_t> readable;
    for (uint64_t k = 0; k < 8; ++k)
        readable.push_back((k * kPeriod + kBad + (uint64_t(3) << 20)) / 512);
    const auto photos = makeCard(dir.file("card.img"), 8 * kPeriod, readable);
    CFailingDevice device(dir.file("card.img"), dir.file("mnt"),
                          "--bad-every " + std::to_string(kPeriod) + ":" + std::to_string(kBad));
    ASSERT_TRUE(device.mounted());
    CLoopDevice loop(device.path());
    ASSERT_TRUE(loop.attached());
    fs::create_directory(dir.file("out"));
    std::string out;
    std::string err;
    const int status =
        CChildProcess::run({kProgram, "--fs", "raw", loop.path(), dir.file("out")}, &out, &err);
    EXPECT_EQ(status, 7) << err;
    for (const auto& p : photos)
        EXPECT_TRUE(recovered(dir.file("out"), p)) << p.name() << "\n" << err;
    EXPECT_NE(out.find("扫描完成,部分扇区无法读取"), std::string::npos) << out;
    EXPECT_EQ(out.find("扫描完成:"), std::string::npos) << out;
    // 25/32 of the card is bad: a little more is left unread around the
    // edges of the bad stretches, never most of a readable stretch.
    const std::string said = "sectors could not be read and were skipped (";
    const size_t at = err.find(said);
    ASSERT_NE(at, std::string::npos) << err;
    const double share = std::stod(err.substr(at + said.size()));
    EXPECT_GE(share, 78.125) << err;
    EXPECT_LT(share, 80.0) << err;
    CXmlDocument report(dir.file("out/report.xml"));
    EXPECT_EQ(report.value("//vallora:sweep/@outcome"), "completed with unreadable sectors");
    EXPECT_FALSE(report.values("//vallora:unreadable//d:byte_run/@len").empty());
}
