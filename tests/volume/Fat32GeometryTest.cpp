// FAT32 geometry that is legal but wrong, and a FAT size that claims far
// more than the volume holds: a warning before the sweep, and a FAT read
// bounded by the clusters the data area can hold.
#include "CDiskImageMaker.h"
#include "CFaultyDevice.h"
#include "CHandmadeFat32.h"
#include "CTempDir.h"
#include "platform/CFileDevice.h"
#include "volume/CFAT32VolumeAccess.h"
#include "volume/COpenFailureText.h"
#include "volume/CSweepWarnings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Writes bytes at offset into the file at path.
void patch(const std::string& path, off_t offset, const std::vector<unsigned char>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
    ::close(fd);
}

std::unique_ptr<CFAT32VolumeAccess> openQuietly(const std::string& path) {
    ::testing::internal::CaptureStdout();
    auto access = std::make_unique<CFAT32VolumeAccess>(CFileDevice::open(path));
    ::testing::internal::GetCapturedStdout();
    return access;
}

} // namespace

TEST(Fat32Geometry, WrongClusterSizeIsToldByTheRootDirectory) {
    for (const char* tool : {"mkfs.vfat", "mmd", "mcopy"})
        if (!CDiskImageMaker::haveTool(tool))
            GTEST_SKIP() << tool << " is not installed";
    CTempDir dir;
    const std::string img = dir.file("card.img");
    const std::string q = CDiskImageMaker::quote(img);
    CTempDir::writeFile(dir.file("photo.jpg"), std::vector<unsigned char>(3000, 0x42));
    ASSERT_TRUE(CDiskImageMaker::run("truncate -s 40M " + q + " && mkfs.vfat -F 32 -s 1 " + q +
                                     " && mmd -i " + q + " ::/DCIM && mcopy -i " + q + " " +
                                     CDiskImageMaker::quote(dir.file("photo.jpg")) +
                                     " ::/DCIM/photo.jpg"));
    const auto original = CTempDir::readFile(img);
    struct Case {
        const char* label;
        size_t offset;
        std::vector<unsigned char> bytes;
        const char* says; // "" for no warning
    } cases[] = {
        {"as formatted", 0x0D, {1}, ""},
        {"128 sectors per cluster on a volume formatted with 1",
         0x0D,
         {128},
         "does not hold that folder"},
        {"2 sectors per cluster", 0x0D, {2}, "does not hold that folder"},
        {"root directory far past the volume",
         0x2C,
         {0x00, 0x00, 0x00, 0x0F},
         "outside the volume"},
        {"root directory on the folder's file", 0x2C, {0x04, 0, 0, 0}, "does not look like"},
    };
    for (const auto& c : cases) {
        CTempDir::writeFile(img, original);
        patch(img, off_t(c.offset), c.bytes);
        auto access = openQuietly(img);
        const std::string warning = access->rootDirectoryWarning();
        if (*c.says == '\0')
            EXPECT_EQ(warning, "") << c.label;
        else
            EXPECT_NE(warning.find(c.says), std::string::npos) << c.label << ": " << warning;
    }
}

// Photos deleted from the root directory leave it looking right whatever the
// cluster size (the root is cluster 2, the first data sector either way):
// the FAT, sized for the clusters the volume was formatted with, tells.
TEST(Fat32Geometry, FatSizedForSmallerClustersIsTold) {
    for (const char* tool : {"mkfs.vfat", "mcopy", "mdel"})
        if (!CDiskImageMaker::haveTool(tool))
            GTEST_SKIP() << tool << " is not installed";
    CTempDir dir;
    const std::string img = dir.file("card.img");
    const std::string q = CDiskImageMaker::quote(img);
    CTempDir::writeFile(dir.file("photo.jpg"), std::vector<unsigned char>(30000, 0x42));
    // (mtools takes a FAT32 volume of fewer than 65525 clusters for FAT16:
    // the larger cluster sizes are formatted on larger, sparse volumes.)
    struct Case {
        int mebibytes;
        int formatted; // sectors per cluster mkfs.vfat was given
        int bootSays;  // what the boot sector is patched to say
        bool warned;
    } cases[] = {{40, 1, 1, false},  {300, 8, 8, false}, {2200, 64, 64, false},
                 {40, 1, 128, true}, {40, 1, 8, true},   {300, 8, 128, true}};
    for (const auto& c : cases) {
        const std::string photo = CDiskImageMaker::quote(dir.file("photo.jpg"));
        ASSERT_TRUE(CDiskImageMaker::run(
            "rm -f " + q + " && truncate -s " + std::to_string(c.mebibytes) + "M " + q +
            " && mkfs.vfat -F 32 -s " + std::to_string(c.formatted) + " " + q +
            " >/dev/null && mcopy -i " + q + " " + photo + " ::/A.JPG && mcopy -i " + q + " " +
            photo + " ::/B.JPG && mdel -i " + q + " ::/A.JPG ::/B.JPG"));
        patch(img, 0x0D, {static_cast<unsigned char>(c.bootSays)});
        auto access = openQuietly(img);
        const std::string warning = access->volumeWarning();
        const std::string label =
            std::to_string(c.formatted) + " -> " + std::to_string(c.bootSays) + ": " + warning;
        EXPECT_EQ(access->rootDirectoryWarning(), "") << label;
        const std::vector<tagSweepWarning> coded = access->volumeWarnings();
        if (c.warned) {
            EXPECT_NE(warning.find("the FAT has room for"), std::string::npos) << label;
            EXPECT_NE(warning.find("may be wrong"), std::string::npos) << label;
            // Coded: FAT entries, data clusters, sectors per cluster, per FAT.
            ASSERT_EQ(coded.size(), 1u) << label;
            EXPECT_EQ(coded[0].code, tagSweepWarning::Code::FatSizedForSmallerClusters) << label;
            ASSERT_EQ(coded[0].values.size(), 4u) << label;
            EXPECT_EQ(coded[0].values[2], uint64_t(c.bootSays)) << label;
            EXPECT_GT(coded[0].values[0], coded[0].values[1] * 4) << label;
            EXPECT_EQ(coded[0].text, warning) << label;
        } else {
            EXPECT_EQ(warning, "") << label;
            EXPECT_TRUE(coded.empty()) << label;
        }
    }
}

TEST(Fat32Geometry, HugeFatSizeFieldReadsOnlyWhatTheDataAreaNeeds) {
    // One FAT that claims 2^21 sectors (1 GiB), on a sparse 1.5 GiB image:
    // the data area behind it holds 131072 clusters of 8 sectors.
    CTempDir dir;
    tagFat32Layout layout;
    layout.fats = 1;
    layout.fatSectors = 1;
    layout.dataSectors = 8;
    auto bytes = CHandmadeFat32::make(layout, {});
    bytes.resize(512);
    CHandmadeFat32::put32(bytes, 0x24, 1u << 21);
    CTempDir::writeFile(dir.file("huge-fat.img"), bytes);
    const off_t size = (off_t(32) + (off_t(1) << 21) + 8 * 131072) * 512;
    ASSERT_EQ(::truncate(dir.file("huge-fat.img").c_str(), size), 0);
    auto access = openQuietly(dir.file("huge-fat.img"));
    EXPECT_EQ(access->firstClusterPastDevice(), 2u + 131072);
    // Entries held: the clusters on the volume, in whole sectors, not the
    // 268 million the size field claims.
    EXPECT_LE(access->getClusterCount(), 2u + 131072 + 128);
    EXPECT_GE(access->getClusterCount(), 2u + 131072);
    EXPECT_FALSE(access->isClusterUsed(131073));
    EXPECT_TRUE(access->isClusterUsed(131074));
}

TEST(SweepWarnings, UnreadableBootSectorUnderAutoIsNotASilentRawSweep) {
    CTempDir dir;
    CTempDir::writeFile(dir.file("card.img"), std::vector<unsigned char>(64 * 512, 0));
    auto device = std::make_shared<CFaultyDevice>(CFileDevice::open(dir.file("card.img")));
    using Choice = CVolumeOpener::Choice;
    using Kind = CVolumeOpener::Kind;
    EXPECT_EQ(CSweepWarnings::rawFallback(*device, Choice::Auto, Kind::Raw), "");
    device->badRanges = {{0, 512}};
    const std::string warning = CSweepWarnings::rawFallback(*device, Choice::Auto, Kind::Raw);
    EXPECT_NE(warning.find("boot sector"), std::string::npos) << warning;
    EXPECT_NE(warning.find("Input/output error"), std::string::npos) << warning;
    EXPECT_NE(warning.find("every sector is swept"), std::string::npos) << warning;
    // Coded, with the error number for a front end to word.
    const tagSweepWarning coded =
        CSweepWarnings::rawFallbackCoded(*device, Choice::Auto, Kind::Raw);
    EXPECT_EQ(coded.code, tagSweepWarning::Code::BootSectorUnreadable);
    EXPECT_EQ(coded.values, std::vector<uint64_t>{uint64_t(EIO)});
    EXPECT_EQ(coded.text, warning);
    // Chosen on purpose, a raw sweep needs no warning.
    EXPECT_EQ(CSweepWarnings::rawFallback(*device, Choice::Raw, Kind::Raw), "");
}

// Why a source cannot be opened, as a code for a front end to word: the
// rights missing are told apart by how they were sought; the terminal's
// line stays what it was.
TEST(OpenFailureText, CodesFollowTheErrorAndTheRightsRoute) {
    using Route = CDeviceOpenError::RightsRoute;
    using Code = COpenFailureText::Code;
    const struct {
        int error;
        Route route;
        Code code;
    } cases[] = {
        {EACCES, Route::Own, Code::NoRights},
        {EPERM, Route::Own, Code::NoRights},
        {EACCES, Route::Missing, Code::NoRightsRoute},
        {EACCES, Route::UDisks2, Code::RightsNotGranted},
        {EACCES, Route::Pkexec, Code::RightsNotGranted},
        {ENOENT, Route::Own, Code::NotFound},
        {ENXIO, Route::Own, Code::NotFound},
        {ENODEV, Route::Own, Code::NotADevice},
        {EISDIR, Route::Own, Code::IsFolder},
        {EIO, Route::Own, Code::Unreadable},
        {EMFILE, Route::Own, Code::Other},
    };
    for (const auto& c : cases) {
        const CDeviceOpenError failure("/dev/sdx: why", c.error, c.route);
        const COpenFailureText::tagFailure coded = COpenFailureText::ofOpen(failure);
        EXPECT_EQ(coded.code, c.code) << c.error << " " << int(c.route);
        EXPECT_EQ(coded.error, c.error);
        EXPECT_EQ(coded.text, "cannot open the source /dev/sdx: why");
    }
    const COpenFailureText::tagFailure read =
        COpenFailureText::ofRead("card.img", CVolumeOpener::Kind::Fat32, "the FAT cannot be read");
    EXPECT_EQ(read.code, Code::FileSystemUnreadable);
    EXPECT_EQ(read.kind, CVolumeOpener::Kind::Fat32);
    EXPECT_EQ(read.text, "cannot read card.img as FAT32: the FAT cannot be read");
}
