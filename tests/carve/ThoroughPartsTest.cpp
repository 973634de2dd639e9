// The pieces of the thorough mode: the wide start check, the structure
// walk to the exact end, and validation by decoding.
#include "CJpegMaker.h"
#include "CTrailingDataMaker.h"
#include "ThoroughTestCard.h"
#include "carve/CJpegStartCheck.h"
#include "carve/CJpegValidator.h"
#include "carve/CJpegWalker.h"

#include <gtest/gtest.h>

#include <cstring>

using Kind = CJpegMaker::Kind;
using Bytes = std::vector<unsigned char>;

namespace {

// A sector holding the first bytes of data.
Bytes sectorOf(const Bytes& data) {
    // The sector is zero-filled and takes at most 512 bytes of data, so a short case such as the
    // 8-byte "end marker first" reaches isStart followed by zeros, and a long photo is cut at 512.
    Bytes sector(512, 0);
    std::copy(data.begin(), data.begin() + long(std::min<size_t>(512, data.size())),
              sector.begin());
    return sector;
}

// Takes the vector by value, so nested calls change two bytes of a copy and the caller's bytes
// stay intact; at must lie inside b.
Bytes withByte(Bytes b, size_t at, unsigned char value) {
    b[at] = value;
    return b;
}

// Walks data in pieces of the given size; returns the walker.
CJpegWalker walkInPieces(const Bytes& data, size_t piece) {
    // Feeding stops once the walker leaves Walking, so nothing after Complete or Broken reaches
    // it. The last piece is cut to what remains: 1000 bytes in pieces of 512 are fed as 512, then
    // 488.
    CJpegWalker walker;
    for (size_t at = 0; at < data.size() && walker.state() == CJpegWalker::State::Walking;
         at += piece)
        walker.walk(data.data() + at, std::min(piece, data.size() - at));
    return walker;
}

Bytes progressiveWithRestarts() {
    // Shared by the start check, walker and validator tests: a progressive image with restart
    // markers every row.
    CJpegMaker::tagStyle style;
    style.progressive = true;
    style.restartRows = 1;
    return CJpegMaker::make(Kind::Jfif, 96, 64, 3, 85, style);
}

} // namespace

TEST(JpegStartCheck, TakesEveryFirstSegmentAJpegMayBeginWithWhenWellFormed) {
    const Bytes jfif = CJpegMaker::make(Kind::Jfif, 32, 32, 1);
    const Bytes dqt = CJpegMaker::make(Kind::Dqt, 32, 32, 1);
    Bytes com = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x05, 'h', 'i', '!'};
    // A COM segment of length 5 (two length bytes plus "hi!"), then the DQT file without its own
    // FF D8, so the COM comes first after the start marker.
    com.insert(com.end(), dqt.begin() + 2, dqt.end());
    // DHT first: a well-formed table of one code.
    Bytes dht = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x14, 0x00, 1};
    dht.resize(dht.size() + 15, 0);
    dht.push_back(0x00);
    dht.insert(dht.end(), dqt.begin() + 2, dqt.end());
    struct Case {
        const char* what;
        Bytes bytes;
        bool start;
    } cases[] = {
        {"JFIF", jfif, true},
        {"Exif", CJpegMaker::make(Kind::Exif, 32, 32, 1), true},
        {"XMP", CJpegMaker::make(Kind::Xmp, 32, 32, 1), true},
        {"Adobe", CJpegMaker::make(Kind::Adobe, 32, 32, 1), true},
        {"DQT", dqt, true},
        {"COM", com, true},
        {"DHT", dht, true},
        {"progressive, scan header in the first sector", progressiveWithRestarts(), true},
        {"APP0 without an identifier", withByte(jfif, 6, 0x01), false},
        {"APP0 identifier not terminated", withByte(withByte(jfif, 10, 'X'), 11, 'Y'), false},
        {"segment length 1", withByte(withByte(jfif, 4, 0), 5, 1), false},
        {"quantisation table id 7", withByte(dqt, 4 + 2, 0x07), false},
        {"quantisation table length off by one", withByte(dqt, 5, 0x44), false},
        {"second segment without its FF", withByte(jfif, 20, 0x00), false},
        {"end marker first", {0xFF, 0xD8, 0xFF, 0xD9, 0, 0, 0, 0}, false},
        {"scan first", {0xFF, 0xD8, 0xFF, 0xDA, 0, 8, 1, 1}, false},
        {"restart marker first", {0xFF, 0xD8, 0xFF, 0xD0, 0, 8, 1, 1}, false},
        {"no start-of-image", withByte(jfif, 1, 0xD9), false},
    };
    for (const auto& c : cases) {
        const Bytes sector = sectorOf(c.bytes);
        // Only the first 512 bytes are looked at. The negative cases change single bytes of a good
        // file: in the JFIF file the APP0 segment runs from offset 2 with length 16, so the next
        // marker sits at 2 + 2 + 16 = 20, which "second segment without its FF" clears.
        EXPECT_EQ(CJpegStartCheck::isStart(sector.data(), 512), c.start) << c.what;
    }
}

TEST(JpegWalker, EndsAtTheExactEndMarkerInPiecesOfAnySize) {
    const Bytes mpf = makeMpfCameraFile(4);
    struct Case {
        const char* what;
        Bytes file;
        size_t primary;
    } cases[] = {
        {"baseline", CJpegMaker::make(Kind::Exif, 80, 60, 1), 0},
        {"progressive with restart markers", progressiveWithRestarts(), 0},
        {"thumbnail inside", makePhotoWithThumbnail(2, 700), 0},
        {"MPF file", mpf, 0},
    };
    for (auto& c : cases) {
        Bytes onDisk = c.file;
        // 300 bytes follow the file, so the length must come from the end marker and not from
        // where the data runs out.
        onDisk.insert(onDisk.end(), 300, 0x5A); // whatever follows
        // Pieces of 1 and 7 bytes split markers and segment lengths across walk calls; the last
        // size feeds everything at once.
        for (size_t piece : {size_t(1), size_t(7), size_t(512), onDisk.size()}) {
            const CJpegWalker w = walkInPieces(onDisk, piece);
            ASSERT_EQ(w.state(), CJpegWalker::State::Complete) << c.what << ", piece " << piece;
            EXPECT_EQ(w.length(), c.file.size()) << c.what << ", piece " << piece;
        }
    }
    // The MPF file's primary image ends where its preview begins.
    const CJpegWalker w = walkInPieces(mpf, 512);
    // makeMpfCameraFile pads the primary with a comment to a sector boundary, and the preview's FF
    // D8 starts right there.
    EXPECT_EQ(w.primaryLength() % 512, 0u);
    EXPECT_LT(w.primaryLength(), w.length());
    EXPECT_EQ(mpf[w.primaryLength()], 0xFF);
    EXPECT_EQ(mpf[w.primaryLength() + 1], 0xD8);
}

TEST(JpegWalker, BreaksWhereTheStructureStops) {
    const Bytes photo = CJpegMaker::make(Kind::Jfif, 80, 60, 5);
    const size_t middle = photo.size() / 2;
    Bytes overwritten = photo; // a new start in the middle of the data
    const Bytes other = CJpegMaker::make(Kind::Jfif, 40, 30, 6);
    // The second image overwrites the first from its midpoint, so the walk must break exactly
    // where the new FF D8 begins.
    std::copy(other.begin(), other.end(), overwritten.begin() + long(middle));
    Bytes headerOnly(photo.begin(), photo.begin() + 200); // zeros after the header
    // The header's first 200 bytes, then zeros up to 2000 bytes, so the walk breaks before any
    // scan is reached.
    headerOnly.resize(2000, 0);
    const Bytes mpf = makeMpfCameraFile(4);
    Bytes brokenTail = mpf; // the preview the index promises is not there
    // Zeroing the last 100 bytes damages the preview the MPF index points to, so the walk has to
    // fall back on the primary image, which ends on a sector boundary.
    std::fill(brokenTail.end() - 100, brokenTail.end(), 0x00);
    {
        const CJpegWalker w = walkInPieces(overwritten, 64);
        ASSERT_EQ(w.state(), CJpegWalker::State::Broken);
        EXPECT_EQ(w.breakPosition(), middle);
    }
    {
        const CJpegWalker w = walkInPieces(headerOnly, 64);
        ASSERT_EQ(w.state(), CJpegWalker::State::Broken);
        EXPECT_FALSE(w.reachedScan());
    }
    {
        // The file ends with the primary image, which is complete.
        const CJpegWalker w = walkInPieces(brokenTail, 64);
        ASSERT_EQ(w.state(), CJpegWalker::State::Complete);
        EXPECT_EQ(w.length(), w.primaryLength());
        EXPECT_EQ(w.length() % 512, 0u);
    }
}

// Camera and phone files end where their own metadata places the last
// object behind the primary image, when that object looks like what it
// claims; an offset that points at other bytes, or past the bound, is not
// followed and the file ends with its primary image.
TEST(JpegWalker, EndsAfterWhatTheFilesMetadataPlacesBehindThePrimaryImage) {
    using Maker = CTrailingDataMaker;
    using Video = Maker::Video;
    const Bytes preview = CJpegMaker::make(Kind::Jfif, 120, 80, 21);
    const size_t video = Maker::mp4(23).size();
    const std::string videoLength = std::to_string(video);
    // One byte past the walker's bound for trailing data, written in decimal the way the metadata
    // gives lengths and offsets.
    const std::string beyond = std::to_string(CJpegWalker::kMaxTrailing + 1);
    auto withTrailer = [](Bytes primary, const Bytes& trailer) {
        primary.insert(primary.end(), trailer.begin(), trailer.end());
        return primary;
    };
    struct Case {
        const char* what;
        Bytes file;
        size_t notTaken; // the bytes at the file's end the walk must leave out
    } cases[] = {
        {"maker-note preview right behind", Maker::cameraFileWithPreview(20), 0},
        {"maker-note preview behind a gap", Maker::cameraFileWithPreview(20, 700), 0},
        {"Motion Photo, Container directory", Maker::motionPhoto(21, Video::Container), 0},
        {"Motion Photo, MicroVideoOffset", Maker::motionPhoto(21, Video::MicroVideoOffset), 0},
        {"preview offset pointing into other data",
         withTrailer(Maker::cameraFileWithPreviewAt(20, 400, 5000), Maker::mp4(5)),
         Maker::mp4(5).size()},
        {"preview length one byte long",
         withTrailer(Maker::cameraFileWithPreviewAt(20, 0, uint32_t(preview.size() + 1)), preview),
         preview.size()},
        {"video length short of its boxes",
         Maker::motionPhotoClaiming(21, Video::Container, std::to_string(video - 1)), video},
        {"video length past the bound", Maker::motionPhotoClaiming(21, Video::Container, beyond),
         video},
        {"video offset past the bound",
         Maker::motionPhotoClaiming(21, Video::MicroVideoOffset, beyond), video},
        {"XMP with a document type",
         Maker::motionPhotoClaiming(21, Video::Container, videoLength,
                                    "<!DOCTYPE x [<!ENTITY a \"b\">]>"),
         video},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes onDisk = c.file;
        // 900 bytes of other data follow every file, so a length taken from the data's end would
        // be caught.
        onDisk.insert(onDisk.end(), 900, 0xA5); // whatever follows
        for (size_t piece : {size_t(1), size_t(512), onDisk.size()}) {
            const CJpegWalker w = walkInPieces(onDisk, piece);
            ASSERT_EQ(w.state(), CJpegWalker::State::Complete) << "piece " << piece;
            // For "preview length one byte long" the claimed length is preview.size() + 1, so the
            // appended preview is left out and the walk ends preview.size() bytes before the
            // file's end.
            EXPECT_EQ(w.length(), c.file.size() - c.notTaken) << "piece " << piece;
            // primaryLength falls short of length exactly when the trailing object was taken.
            EXPECT_EQ(w.primaryLength() < w.length(), c.notTaken == 0) << "piece " << piece;
        }
    }
}

// Every case is checked with the entropy-coded data alone and with the
// pixels decoded: the verdicts, and where a fault was found, agree.
TEST(JpegValidator, OnlyImagesThatDecodeToTheirEndPass) {
    const Bytes photo = CJpegMaker::make(Kind::Exif, 160, 120, 7);
    // Bytes of the entropy-coded data from at on, markers left alone.
    auto damaged = [](Bytes file, size_t at, size_t count) {
        for (size_t k = at; k < at + count; ++k)
            file[k] = file[k] == 0xFF || file[k - 1] == 0xFF ? file[k] : uint8_t(file[k] ^ 0x5A);
        return file;
    };
    Bytes zeroed = photo; // a stretch of the data zeroed
    std::fill(zeroed.begin() + long(photo.size() / 2),
              zeroed.begin() + long(photo.size() / 2 + 600), 0);
    // The last 300 bytes, original end marker included, are dropped and a new FF D9 is written
    // after the truncated data.
    Bytes cut(photo.begin(), photo.end() - 300); // the end marker written early
    cut.push_back(0xFF);
    cut.push_back(0xD9);
    CJpegMaker::tagStyle restarts;
    restarts.restartRows = 1;
    const Bytes sequential = CJpegMaker::make(Kind::Jfif, 160, 120, 9, 85, restarts);
    Bytes swapped = sequential; // two restart markers in the wrong order
    std::vector<size_t> markers;
    for (size_t k = 2; k + 1 < swapped.size(); ++k)
        if (swapped[k] == 0xFF && swapped[k + 1] >= 0xD0 && swapped[k + 1] <= 0xD7)
            markers.push_back(k + 1);
    ASSERT_GE(markers.size(), 4u);
    std::swap(swapped[markers[1]], swapped[markers[2]]);
    const Bytes progressive = progressiveWithRestarts();
    struct Case {
        const char* what;
        Bytes file;
        CJpegValidator::Verdict verdict;
    } cases[] = {
        {"intact", photo, CJpegValidator::Verdict::Decodes},
        {"progressive with restarts", progressive, CJpegValidator::Verdict::Decodes},
        {"sequential with restarts", sequential, CJpegValidator::Verdict::Decodes},
        {"MPF primary", makeMpfCameraFile(8), CJpegValidator::Verdict::Decodes},
        {"bits flipped", damaged(photo, photo.size() / 2, 40), CJpegValidator::Verdict::Corrupt},
        {"bits flipped in the last rows", damaged(photo, photo.size() - 40, 30),
         CJpegValidator::Verdict::Corrupt},
        {"progressive, bits flipped", damaged(progressive, progressive.size() / 2, 40),
         CJpegValidator::Verdict::Corrupt},
        {"restart markers swapped", swapped, CJpegValidator::Verdict::Corrupt},
        {"stretch zeroed", zeroed, CJpegValidator::Verdict::Corrupt},
        {"data cut short", cut, CJpegValidator::Verdict::Corrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes disk = c.file;
        // The disk is padded to whole sectors plus one extra sector of 0x42: 1000 bytes become
        // 1024 + 512 = 1536.
        disk.resize((disk.size() + 511) / 512 * 512 + 512, 0x42);
        auto reader = [&disk](uint32_t first, uint32_t last, void* buffer) {
            // Reads are in whole sectors; any range ending past the padded disk fails instead of
            // copying.
            if (size_t(last + 1) * 512 > disk.size())
                return false;
            std::memcpy(buffer, disk.data() + size_t(first) * 512, size_t(last - first + 1) * 512);
            return true;
        };
        CJpegWalker walker;
        walker.walk(c.file.data(), c.file.size());
        const uint64_t length =
            walker.state() == CJpegWalker::State::Complete ? walker.primaryLength() : c.file.size();
        CJpegValidator entropy(reader, 512);
        CJpegValidator pixels(reader, 512);
        pixels.decodePixels(true);
        EXPECT_EQ(entropy.check(0, length), c.verdict);
        EXPECT_EQ(pixels.check(0, length), c.verdict);
        // Both modes must agree on the verdict, on where they stopped, and on how many blocks they
        // decoded.
        EXPECT_EQ(entropy.stoppedAt(), pixels.stoppedAt());
        EXPECT_EQ(entropy.blocksDecoded(), pixels.blocksDecoded());
    }
}
