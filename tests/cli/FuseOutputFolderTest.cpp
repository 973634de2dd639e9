// vallora-recover writing into folders whose file system has neither hard
// links nor renames that refuse to replace (exFAT through exfat-fuse, FAT32
// through fusefat, as many people's USB sticks are): every photo is
// written, a name taken by another file moves on to N_1.jpg, a file with
// the same bytes is left as it is, and nothing there is replaced.
#include "CChildProcess.h"
#include "CDiskImageMaker.h"
#include "CJpegMaker.h"
#include "CLoopDevice.h"
#include "CMountPoint.h"
#include "CTempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

const std::string kProgram = VALLORA_RECOVER;
constexpr uint32_t kSectors = 20000;
const std::vector<uint32_t> kAt = {100, 5000, 12000};

// A raw card image with three photos at kAt; returns the photos.
std::vector<Bytes> makeCard(const std::string& path) {
    Bytes image(size_t(kSectors) * 512, 0);
    std::vector<Bytes> photos;
    for (size_t i = 0; i < kAt.size(); ++i) {
        photos.push_back(
            CJpegMaker::make(CJpegMaker::Kind::Exif, 160 + int(i) * 32, 120, uint32_t(i + 11)));
        std::copy(photos.back().begin(), photos.back().end(), image.begin() + size_t(kAt[i]) * 512);
    }
    CTempDir::writeFile(path, image);
    return photos;
}

std::string nameOf(uint32_t sector) {
    return std::to_string(sector + 1982) + ".jpg";
}

std::map<std::string, Bytes> filesIn(const std::string& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = CTempDir::readFile(entry.path().string());
    return files;
}

struct tagFuseKind {
    const char* name;
    std::vector<std::string> tools;
    const char* mkfs;  // {img}
    bool loop;         // mounted from a loop device over the image
    const char* mount; // {dev} {mnt}
    // The output rule cannot tell what storage lies under the mount (the
    // image file fusefat reads): written there as the user would, with
    // --force-output.
    bool forceOutput;
};

std::string filled(std::string pattern, const std::string& key, const std::string& value) {
    for (size_t at; (at = pattern.find(key)) != std::string::npos;)
        pattern.replace(at, key.size(), CDiskImageMaker::quote(value));
    return pattern;
}

class FuseOutputFolder : public ::testing::TestWithParam<tagFuseKind> {
protected:
    // Makes and mounts the output file system on dir/mnt; false (with the
    // test skipped) when this machine cannot.
    bool mountOutput() {
        for (const std::string& tool : GetParam().tools)
            if (!CDiskImageMaker::haveTool(tool)) {
                skipped = tool + " is not installed";
                return false;
            }
        if (!CLoopDevice::unavailableReason().empty() || !fs::exists("/dev/fuse")) {
            skipped = "mounting through FUSE needs root, loop devices and /dev/fuse";
            return false;
        }
        const std::string img = dir.file("out.img");
        if (!CDiskImageMaker::run("truncate -s 48M " + CDiskImageMaker::quote(img) + " && " +
                                  filled(GetParam().mkfs, "{img}", img) + " >/dev/null")) {
            ADD_FAILURE() << "cannot make the output file system";
            return false;
        }
        std::string device = img;
        if (GetParam().loop) {
            loop = std::make_unique<CLoopDevice>(img);
            device = loop->path();
        }
        fs::create_directory(dir.file("mnt"));
        mount = std::make_unique<CMountPoint>(
            filled(filled(GetParam().mount, "{dev}", device), "{mnt}", dir.file("mnt")),
            dir.file("mnt"));
        if (!mount->mounted()) {
            ADD_FAILURE() << "cannot mount the output file system";
            return false;
        }
        return true;
    }

    CTempDir dir;
    std::string skipped;
    std::unique_ptr<CLoopDevice> loop;
    std::unique_ptr<CMountPoint> mount; // goes before the loop device
};

} // namespace

TEST_P(FuseOutputFolder, EveryPhotoIsWrittenAndNothingReplaced) {
    const auto photos = makeCard(dir.file("card.img"));
    if (!mountOutput()) {
        if (!skipped.empty())
            GTEST_SKIP() << skipped;
        return;
    }
    const std::string out = dir.file("mnt/out");
    fs::create_directory(out);
    // The first photo's name is taken by another file; the second's holds
    // the same bytes already.
    const Bytes other = {'o', 't', 'h', 'e', 'r'};
    CTempDir::writeFile(out + "/" + nameOf(kAt[0]), other);
    CTempDir::writeFile(out + "/" + nameOf(kAt[1]), photos[1]);

    std::vector<std::string> argv = {kProgram, dir.file("card.img"), out};
    if (GetParam().forceOutput)
        argv.insert(argv.begin() + 1, "--force-output");
    std::string stdoutText, err;
    EXPECT_EQ(CChildProcess::run(argv, &stdoutText, &err), 0) << err;
    EXPECT_EQ(err.find("not written:"), std::string::npos) << err;
    EXPECT_NE(err.find("Recovered 3 of 3 images"), std::string::npos) << err;
    const auto files = filesIn(out);
    EXPECT_EQ(files.at(nameOf(kAt[0])), other) << "replaced";
    EXPECT_EQ(files.at(std::to_string(kAt[0] + 1982) + "_1.jpg"), photos[0]);
    EXPECT_EQ(files.at(nameOf(kAt[1])), photos[1]);
    EXPECT_EQ(files.at(nameOf(kAt[2])), photos[2]);
    EXPECT_EQ(files.count("report.xml"), 1u);
    EXPECT_EQ(files.size(), 5u) << "a hidden file in progress was left";
    EXPECT_NE(stdoutText.find("成功恢复3个文件"), std::string::npos) << stdoutText;
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FuseOutputFolder,
                         ::testing::Values(tagFuseKind{"ExFatFuse",
                                                       {"mkfs.exfat", "mount.exfat-fuse",
                                                        "fusermount", "losetup"},
                                                       "mkfs.exfat {img}",
                                                       true,
                                                       "mount.exfat-fuse {dev} {mnt}",
                                                       false},
                                           tagFuseKind{"Fusefat",
                                                       {"mkfs.vfat", "fusefat", "fusermount"},
                                                       "mkfs.vfat -F 32 {img}",
                                                       false,
                                                       "fusefat -o rw+ {dev} {mnt}",
                                                       true}),
                         [](const auto& kind) { return std::string(kind.param.name); });
