// Camera and phone files that go on past their primary image's end marker
// come back whole from a FAT32 card in the thorough mode.
#include "CChildProcess.h"
#include "CDiskImageMaker.h"
#include "CJpegMaker.h"
#include "CTempDir.h"
#include "CTrailingDataMaker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

#if VALLORA_WITH_THOROUGH
// The files are copied onto the card with mtools and deleted; a photo that
// stays lies between them.
TEST(TrailingData, PreviewAndMotionPhotoVideoComeBackWholeFromAFat32Card) {
    // Each tool must be on the PATH; a missing one fails the test instead of skipping it.
    for (const char* tool : {"mkfs.vfat", "mcopy", "mdel"})
        if (!CDiskImageMaker::haveTool(tool))
            FAIL() << tool << " is missing (tools/install-deps.sh installs it)";
    using Maker = CTrailingDataMaker;
    using Bytes = std::vector<unsigned char>;
    CTempDir dir;
    const std::string img = CDiskImageMaker::quote(dir.file("card.img"));
    // A 40 MiB sparse file formatted as FAT32 serves as the card.
    ASSERT_TRUE(CDiskImageMaker::run("truncate -s 40M " + img + " && mkfs.vfat -F 32 " + img));
    const std::pair<std::string, Bytes> files[] = {
        {"CAMERA.JPG", Maker::cameraFileWithPreview(40, 1000)},
        {"STAYS.JPG", CJpegMaker::make(CJpegMaker::Kind::Exif, 200, 150, 41)},
        {"PXL_MP.JPG", Maker::motionPhoto(42, Maker::Video::Container)},
        {"MVIMG.JPG", Maker::motionPhoto(43, Maker::Video::MicroVideoOffset)},
    };
    for (const auto& [name, bytes] : files) {
        CTempDir::writeFile(dir.file(name), bytes);
        ASSERT_TRUE(CDiskImageMaker::run("mcopy -i " + img + " " +
                                         CDiskImageMaker::quote(dir.file(name)) + " ::/" + name));
    }
    // Only three files are deleted, so STAYS.JPG remains a live file on the card while the program
    // sweeps it.
    ASSERT_TRUE(
        CDiskImageMaker::run("mdel -i " + img + " ::/CAMERA.JPG ::/PXL_MP.JPG ::/MVIMG.JPG"));

    fs::create_directory(dir.file("out"));
    std::string err;
    // The run must end with status 0; its standard error is kept only to explain a failure.
    ASSERT_EQ(CChildProcess::run(
                  {VALLORA_RECOVER, "-q", "--thorough", dir.file("card.img"), dir.file("out")},
                  nullptr, &err),
              0)
        << err;
    // Keying the set by content ignores the names the program gives its output, and identical
    // outputs collapse into one entry.
    std::set<Bytes> written;
    for (const auto& path : CTempDir::photosIn(dir.file("out")))
        written.insert(CTempDir::readFile(path));
    // Since each deleted file must also match exactly below, three distinct outputs leave no room
    // for a truncated copy or any extra image.
    EXPECT_EQ(written.size(), 3u);
    for (const auto& [name, bytes] : files) {
        if (name != "STAYS.JPG") {
            // Whole means byte-for-byte equal, so a copy cut off at the primary image's end marker
            // would not count.
            EXPECT_EQ(written.count(bytes), 1u) << name << " did not come back whole";
        }
    }
}
#endif
