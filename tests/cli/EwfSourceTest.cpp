// EWF image files (.E01, made here with ewfacquire from a card image) as
// sources: the media inside is swept as the raw image is, segments and all,
// and one that is damaged is refused or swept as far as it reads.
#include "CChildProcess.h"
#include "CDiskImageMaker.h"
#include "CJpegMaker.h"
#include "CTempDir.h"
#include "CXmlDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

const std::string kProgram = VALLORA_RECOVER;

// A 40 MiB FAT32 card with six photos, four of them deleted.
std::string makeCard(const CTempDir& dir) {
    const std::string image = dir.file("card.img");
    const std::string img = CDiskImageMaker::quote(image);
    EXPECT_TRUE(CDiskImageMaker::run("truncate -s 40M " + img + " && mkfs.vfat -F 32 " + img));
    for (int i = 0; i < 6; ++i) {
        const std::string name = "P" + std::to_string(i) + ".JPG";
        CTempDir::writeFile(dir.file(name), CJpegMaker::make(CJpegMaker::Kind::Exif, 320 + 48 * i,
                                                             240, uint32_t(i + 11)));
        EXPECT_TRUE(CDiskImageMaker::run("mcopy -i " + img + " " +
                                         CDiskImageMaker::quote(dir.file(name)) + " ::/" + name));
    }
    EXPECT_TRUE(
        CDiskImageMaker::run("mdel -i " + img + " ::/P0.JPG ::/P2.JPG ::/P3.JPG ::/P5.JPG"));
    return image;
}

// ewfacquire's image of source as target.E01 (and .E02... when segmentBytes is given).
void acquire(const std::string& source, const std::string& target, const std::string& options) {
    ASSERT_TRUE(CDiskImageMaker::run("ewfacquire -u -q -f encase6 " + options + " -t " +
                                     CDiskImageMaker::quote(target) + " " +
                                     CDiskImageMaker::quote(source)));
}

struct tagSweep {
    int status = -1;
    std::string err;
    std::vector<std::vector<unsigned char>> photos; // sorted
};

tagSweep sweep(const std::string& source, const std::string& out, const std::string& mode) {
    tagSweep result;
    fs::create_directories(out);
    result.status = CChildProcess::run({kProgram, "-q", mode, source, out}, nullptr, &result.err);
    result.photos = CTempDir::contentsOf(out);
    return result;
}

} // namespace

#if VALLORA_WITH_EWF

// The photos from the E01, from a segmented E01 and from a renamed E01 are
// the raw image's, byte for byte, in the default and the thorough mode; the
// report names the file system inside and the MD5 the image stored.
TEST(EwfSource, SweptAsTheRawImageInEveryMode) {
    for (const char* tool : {"mkfs.vfat", "mcopy", "mdel", "ewfacquire", "md5sum"})
        if (!CDiskImageMaker::haveTool(tool))
            FAIL() << tool << " is missing (tools/install-deps.sh installs it)";
    CTempDir dir;
    const std::string card = makeCard(dir);
    acquire(card, dir.file("whole"), "");
    // Uncompressed 1 MiB segments: .E01 to .E41.
    acquire(card, dir.file("parts"), "-c none -S 1M");
    ASSERT_TRUE(fs::exists(dir.file("parts.E02")));
    ASSERT_TRUE(fs::exists(dir.file("parts.E40")));
    fs::copy_file(dir.file("whole.E01"), dir.file("evidence.bin"));
    ASSERT_TRUE(CDiskImageMaker::run("md5sum " + CDiskImageMaker::quote(card) + " > " +
                                     CDiskImageMaker::quote(dir.file("md5"))));
    const auto sum = CTempDir::readFile(dir.file("md5"));
    const std::string md5(sum.begin(), sum.begin() + std::min<size_t>(32, sum.size()));

    for (const std::string mode : {"--fs=auto", "--thorough"}) {
        SCOPED_TRACE(mode);
        const tagSweep raw = sweep(card, dir.file("raw" + mode), mode);
        ASSERT_EQ(raw.status, 0) << raw.err;
        ASSERT_GE(raw.photos.size(), 4u);
        for (const char* source : {"whole.E01", "parts.E01", "evidence.bin"}) {
            SCOPED_TRACE(source);
            const std::string out = dir.file(std::string(source) + mode);
            const tagSweep ewf = sweep(dir.file(source), out, mode);
            ASSERT_EQ(ewf.status, 0) << ewf.err;
            EXPECT_NE(ewf.err.find("File system: FAT32"), std::string::npos) << ewf.err;
            EXPECT_EQ(ewf.photos, raw.photos);
            CXmlDocument doc(out + "/report.xml");
            EXPECT_EQ(doc.value("//vallora:source/vallora:image_size"), std::to_string(40 << 20));
            EXPECT_EQ(doc.value("//vallora:source/vallora:file_system"), "FAT32");
            EXPECT_EQ(doc.value("//vallora:source/vallora:container"), "EWF");
            EXPECT_EQ(doc.value("//vallora:source/vallora:stored_md5"), md5);
        }
    }
    // A raw image's report holds neither.
    CXmlDocument plain(dir.file("raw--fs=auto/report.xml"));
    EXPECT_TRUE(plain.nodes("//vallora:source/vallora:container").empty());
    EXPECT_TRUE(plain.nodes("//vallora:source/vallora:stored_md5").empty());
}

// A file with the EWF signature and nothing readable behind it is refused
// with libewf's reason; an image with a segment cut short is swept as far
// as it reads, the rest reported unreadable, the photos before it recovered.
TEST(EwfSource, DamagedImagesRefusedOrSweptAsFarAsTheyRead) {
    for (const char* tool : {"mkfs.vfat", "mcopy", "mdel", "ewfacquire"})
        if (!CDiskImageMaker::haveTool(tool))
            FAIL() << tool << " is missing (tools/install-deps.sh installs it)";
    CTempDir dir;
    const std::vector<unsigned char> head = {'E', 'V', 'F', 0x09, 0x0D, 0x0A, 0xFF, 0x00,
                                             1,   0,   0,   0,    0,    0,    0,    0};
    std::vector<unsigned char> bogus = head;
    bogus.resize(4096, 0x5A);
    CTempDir::writeFile(dir.file("bogus.E01"), bogus);
    const tagSweep refused = sweep(dir.file("bogus.E01"), dir.file("out-bogus"), "--fs=auto");
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.err.find("cannot open the source"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("libewf"), std::string::npos) << refused.err;
    EXPECT_TRUE(refused.photos.empty());

    const std::string card = makeCard(dir);
    acquire(card, dir.file("parts"), "-c none -S 1M");
    const tagSweep raw = sweep(card, dir.file("out-raw"), "--fs=auto");
    ASSERT_EQ(raw.status, 0) << raw.err;
    fs::resize_file(dir.file("parts.E20"), 500000);
    const tagSweep cut = sweep(dir.file("parts.E01"), dir.file("out-cut"), "--fs=auto");
    EXPECT_EQ(cut.status, 7) << cut.err; // swept to the end, some sectors unreadable
    EXPECT_NE(cut.err.find("could not be read and were skipped"), std::string::npos) << cut.err;
    // The photos lie in the first megabytes, before the cut.
    EXPECT_EQ(cut.photos, raw.photos);
    CXmlDocument doc(dir.file("out-cut/report.xml"));
    EXPECT_FALSE(doc.nodes("//vallora:unreadable//d:byte_run").empty());
}

#endif
