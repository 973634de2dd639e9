// The thorough mode on small card images: what the default rules miss or
// cut wrongly is recovered exactly, what is cut short or overwritten is
// only kept as a partial file, duplicates are written once, cancel behaves
// as in the default mode, and the default mode's output stays as it was.
#include "CDiskImageMaker.h"
#include "CRecordingFrontEnd.h"
#include "CTempDir.h"
#include "CTrailingDataMaker.h"
#include "ThoroughTestCard.h"
#include "carve/CCandidateTracker.h"
#include "carve/CJpegValidator.h"
#include "scan/CScanner.h"
#include "volume/CRawVolumeAccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <jpeglib.h>

namespace fs = std::filesystem;
using Card = CThoroughTestCard;
using Files = std::map<std::string, std::vector<unsigned char>>;
using Kind = CJpegMaker::Kind;

namespace {

// Default runs CScanner untouched; Thorough and KeepPartial both call setThorough, and only
// KeepPartial passes true so that cut or overwritten files are kept under "partial/".
enum class Mode { Default, Thorough, KeepPartial };

// What one scan leaves behind: the written files plus the counters and last summary read back from
// the scanner and the recording front end.
struct tagScan {
    Files files; // by name; partial files as "partial/N.jpg"
    CScanner::Outcome outcome = CScanner::Outcome::Completed;
    uint32_t duplicates = 0;
    uint32_t partials = 0;
    std::string summary;
};

// Runs a whole scan of the card (raw access over an image file) into a
// fresh folder and reads back what was written.
tagScan scan(const Card& card, Mode mode,
             const std::function<void(CRecordingFrontEnd&)>& prepare = {},
             uint32_t decodeThreads = 0) {
    // Every run gets its own folder, so files from one scan can never show up in the results of
    // another.
    CTempDir dir;
    CTempDir::writeFile(dir.file("card.img"), card.bytes);
    fs::create_directory(dir.file("out"));
    CRawVolumeAccess access(dir.file("card.img"), Card::kSector);
    CRecordingFrontEnd ui(dir.file("out"));
    // prepare runs before the scan starts, so hooks it sets on the front end, such as onProgress,
    // are in place for the first progress report.
    if (prepare)
        prepare(ui);
    CScanner scanner(&access);
    // decodeThreads is passed through as given, including its default of 0; the single-thread and
    // multi-thread runs differ only here.
    if (mode != Mode::Default)
        scanner.setThorough(mode == Mode::KeepPartial, decodeThreads);
    tagScan result;
    result.outcome = scanner.run(&ui);
    // Keys are paths relative to the output folder, which is how a file kept as partial ends up
    // named "partial/N.jpg" and stays apart from a whole file of the same name.
    for (const auto& entry : fs::recursive_directory_iterator(dir.file("out")))
        if (entry.is_regular_file())
            result.files[fs::relative(entry.path(), dir.file("out")).string()] =
                CTempDir::readFile(entry.path().string());
    result.duplicates = scanner.duplicatesSkipped();
    result.partials = scanner.partialFilesWritten();
    // Only the last summary counts; with none, as after an abandoned scan, summary stays empty.
    if (!ui.summaries.empty())
        result.summary = ui.summaries.back().first;
    return result;
}

// Bytes up to the last non-zero one.
std::vector<unsigned char> trimmed(std::vector<unsigned char> bytes) {
    // Strips trailing zero bytes only, so an all-zero input comes back empty; the expected partial
    // file of an overwritten photo is built this way.
    while (!bytes.empty() && bytes.back() == 0)
        bytes.pop_back();
    return bytes;
}

std::vector<unsigned char> head(const std::vector<unsigned char>& bytes, size_t length) {
    // length must not exceed bytes.size(); nothing here checks it.
    return {bytes.begin(), bytes.begin() + long(length)};
}

// sectors of noise.
std::vector<unsigned char> noise(size_t sectors, uint32_t seed) {
    std::vector<unsigned char> bytes(sectors * Card::kSector);
    for (auto& b : bytes)
        b = static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 16);
    return bytes;
}

// Names and sizes, for failure messages.
std::string listed(const Files& files) {
    std::string text;
    for (const auto& [name, bytes] : files)
        text += name + " (" + std::to_string(bytes.size()) + " bytes) ";
    return text;
}

// Checks only the expected names: extra files are allowed, and an empty expected set always holds.
// The default-mode checks use this to show that at least one expected file is missing or differs.
bool holds(const Files& files, const Files& expected) {
    for (const auto& [name, bytes] : expected) {
        auto it = files.find(name);
        if (it == files.end() || it->second != bytes)
            return false;
    }
    return true;
}

struct tagCase {
    const char* what;
    std::function<Card(Files&)> build; // fills the files the thorough mode must write
};

// Each fixture has to come back exactly under the thorough mode while the default mode gets it
// wrong; both conditions are checked in the test below.
const tagCase kRecoveredCases[] = {
    {"dirty tail: older data after the end marker in the last sector",
     [](Files& expected) {
         Card card(80);
         const auto photo = CJpegMaker::make(Kind::Exif, 160, 120, 1);
         card.put(4, photo);
         card.dirtyTail(4, photo.size(), 3, 0x11);
         expected[Card::name(4)] = photo;
         return card;
     }},
    {"Exif thumbnail that begins at a sector boundary",
     [](Files& expected) {
         Card card(80);
         const auto photo = makePhotoWithThumbnail(2, Card::kSector);
         card.put(4, photo);
         expected[Card::name(4)] = photo;
         return card;
     }},
    {"XMP segment first",
     [](Files& expected) {
         Card card(80);
         const auto photo = CJpegMaker::make(Kind::Xmp, 160, 120, 3);
         card.put(4, photo);
         expected[Card::name(4)] = photo;
         return card;
     }},
    {"Adobe segment first",
     [](Files& expected) {
         Card card(80);
         const auto photo = CJpegMaker::make(Kind::Adobe, 160, 120, 4);
         card.put(4, photo);
         expected[Card::name(4)] = photo;
         return card;
     }},
    {"progressive with restart markers, dirty tail",
     [](Files& expected) {
         Card card(120);
         CJpegMaker::tagStyle style;
         style.progressive = true;
         style.restartRows = 1;
         const auto photo = CJpegMaker::make(Kind::Jfif, 240, 160, 5, 85, style);
         card.put(4, photo);
         card.dirtyTail(4, photo.size(), 2, 0x7E);
         expected[Card::name(4)] = photo;
         return card;
     }},
    {"MPF camera file whose preview begins at a sector boundary",
     [](Files& expected) {
         Card card(120);
         const auto file = makeMpfCameraFile(6);
         card.put(4, file);
         card.dirtyTail(4, file.size(), 1, 0x33);
         expected[Card::name(4)] = file;
         return card;
     }},
    {"camera file with its maker-note preview and Motion Photos with their video behind "
     "the end marker",
     [](Files& expected) {
         using Maker = CTrailingDataMaker;
         Card card(200);
         const auto camera = Maker::cameraFileWithPreview(30, 300);
         const auto container = Maker::motionPhoto(31, Maker::Video::Container);
         const auto offset = Maker::motionPhoto(32, Maker::Video::MicroVideoOffset);
         card.put(4, camera);
         card.dirtyTail(4, camera.size(), 1, 0x33);
         card.put(70, container);
         card.dirtyTail(70, container.size(), 1, 0xFF);
         card.put(130, offset);
         expected[Card::name(4)] = camera;
         expected[Card::name(70)] = container;
         expected[Card::name(130)] = offset;
         return card;
     }},
    {"newer photo written over the middle of an older one",
     [](Files& expected) {
         Card card(160);
         const auto older = CJpegMaker::make(Kind::Exif, 320, 240, 7);
         const auto newer = CJpegMaker::make(Kind::Jfif, 120, 90, 8);
         card.put(4, older);
         card.put(10, newer); // its last sector still holds the older photo's bytes
         expected[Card::name(10)] = newer;
         return card;
     }},
};

} // namespace

TEST(ThoroughCarving, RecoversExactlyWhatTheDefaultRulesMissOrCut) {
    for (const auto& c : kRecoveredCases) {
        Files expected;
        const Card card = c.build(expected);
        const tagScan thorough = scan(card, Mode::Thorough);
        EXPECT_EQ(thorough.files, expected) << c.what << ": " << listed(thorough.files);
        EXPECT_EQ(thorough.outcome, CScanner::Outcome::Completed) << c.what;
        const tagScan plain = scan(card, Mode::Default);
        // Guards each fixture's purpose: a case the default mode already handles would prove
        // nothing about the thorough mode.
        EXPECT_FALSE(holds(plain.files, expected)) << "the default mode already copes: " << c.what;
    }
}

// Photos that do not begin at a sector, or lie in two pieces: every one
// comes back byte for byte, named by its first byte.
const tagCase kPieceCases[] = {
    {"photo at an odd byte offset",
     [](Files& expected) {
         Card card(80);
         const auto photo = CJpegMaker::make(Kind::Exif, 160, 120, 21);
         // 77 bytes into sector 4, so the photo does not start on a sector, and its name comes
         // from nameAt's byte offset rather than a sector.
         card.putAt(4 * Card::kSector + 77, photo);
         expected[Card::nameAt(4 * Card::kSector + 77)] = photo;
         return card;
     }},
    {"two photos back to back with no gap",
     [](Files& expected) {
         Card card(120);
         const auto first = CJpegMaker::make(Kind::Jfif, 160, 120, 22);
         const auto second = CJpegMaker::make(Kind::Xmp, 160, 120, 23);
         const size_t at = 4 * Card::kSector;
         card.putAt(at, first);
         // The second photo's first byte follows the first photo's last byte directly, with no
         // padding between the two files.
         card.putAt(at + first.size(), second);
         expected[Card::nameAt(at)] = first;
         expected[Card::nameAt(at + first.size())] = second;
         return card;
     }},
    {"JPEG inside a tar archive that does not begin at a sector",
     [](Files& expected) {
         CTempDir dir;
         const auto photo = CJpegMaker::make(Kind::Jfif, 200, 150, 24);
         CTempDir::writeFile(dir.file("notes.txt"), std::vector<unsigned char>(700, 'n'));
         CTempDir::writeFile(dir.file("IMG_0001.JPG"), photo);
         EXPECT_TRUE(CDiskImageMaker::run("cd " + CDiskImageMaker::quote(dir.path()) +
                                          " && tar cf pack.tar notes.txt IMG_0001.JPG"));
         const auto tar = CTempDir::readFile(dir.file("pack.tar"));
         Card card(uint32_t(tar.size() / Card::kSector) + 40);
         const size_t at = 3 * Card::kSector + 60; // behind a 60-byte header
         card.putAt(at, tar);
         // tar: a 512-byte header before each member, members padded to 512.
         const size_t photoAt = at + 512 + 1024 + 512;
         // Confirms the layout worked out above: a 512-byte header, then notes.txt's 700 bytes
         // padded to 1024, then the photo's header, which puts the photo at byte 2048 of the
         // archive.
         EXPECT_TRUE(std::equal(photo.begin(), photo.end(), tar.begin() + 2048));
         expected[Card::nameAt(photoAt)] = photo;
         return card;
     }},
    {"two-piece photo with a foreign gap",
     [](Files& expected) {
         Card card(200);
         const auto photo = CJpegMaker::make(Kind::Exif, 320, 240, 25);
         // Layout: photo sectors 4 to 23, noise at 24 to 26, and the rest of the photo from sector
         // 27; the EXPECT makes sure the second piece is longer than one sector.
         const size_t split = 20 * Card::kSector;
         EXPECT_GT(photo.size(), split + Card::kSector);
         card.put(4, head(photo, split));
         card.put(24, noise(3, 12345));
         card.put(27, {photo.begin() + long(split), photo.end()});
         expected[Card::name(4)] = photo;
         return card;
     }},
    {"three-piece photo with foreign gaps",
     [](Files& expected) {
         Card card(300);
         const auto photo = CJpegMaker::make(Kind::Exif, 480, 360, 27);
         // Pieces of 24 sectors each at 4 and 33, then the remainder at 66; noise fills 28 to 32
         // and 57 to 65, so each piece begins where the noise before it ends.
         const size_t first = 24 * Card::kSector, second = 48 * Card::kSector;
         EXPECT_GT(photo.size(), second + Card::kSector);
         card.put(4, head(photo, first));
         card.put(28, noise(5, 1));
         card.put(33, {photo.begin() + long(first), photo.begin() + long(second)});
         card.put(57, noise(9, 2));
         card.put(66, {photo.begin() + long(second), photo.end()});
         expected[Card::name(4)] = photo;
         return card;
     }},
    {"photo crossing the cut between two 40000-sector reads, dirty tail",
     [](Files& expected) {
         Card card(40100);
         const auto photo = CJpegMaker::make(Kind::Jfif, 160, 120, 26);
         // Starting 10 sectors before sector 40000, the photo reaches past it, so its bytes are
         // split across two reads of the sweep.
         card.put(39990, photo);
         card.dirtyTail(39990, photo.size(), 2, 0x5A);
         expected[Card::name(39990)] = photo;
         return card;
     }},
};

TEST(ThoroughCarving, PhotosAtAnyByteAndInTwoPiecesComeBackWhole) {
    for (const auto& c : kPieceCases) {
        Files expected;
        const Card card = c.build(expected);
        const tagScan thorough = scan(card, Mode::Thorough);
        EXPECT_EQ(thorough.files, expected)
            << c.what << ": " << listed(thorough.files) << "\nexpected " << listed(expected);
        const tagScan plain = scan(card, Mode::Default);
        EXPECT_FALSE(holds(plain.files, expected)) << "the default mode already copes: " << c.what;
    }
}

TEST(ThoroughCarving, CutOrOverwrittenFilesAreOnlyKeptAsPartialFiles) {
    // A camera file cut off inside its image data (header and thumbnail
    // kept), zeros behind it; and an older photo whose middle a newer one
    // overwrote.
    const auto camera = makePhotoWithThumbnail(9, Card::kSector, 320, 240);
    // Stepping back over zero bytes makes the kept head end on a non-zero byte, so it can match a
    // partial file whose trailing zeros, like the card's zeros behind it, are not part of it.
    size_t cut = camera.size() * 2 / 3;
    while (camera[cut - 1] == 0)
        --cut;
    const auto older = CJpegMaker::make(Kind::Exif, 320, 240, 10);
    const auto newer = CJpegMaker::make(Kind::Jfif, 120, 90, 11);
    Card card(400);
    card.put(4, head(camera, cut));
    card.put(200, older);
    card.put(206, newer);

    const tagScan thorough = scan(card, Mode::Thorough);
    // Without KeepPartial, neither the cut camera file nor the overwritten older photo is written
    // in any form, and no partial file is counted.
    EXPECT_EQ(thorough.files, (Files{{Card::name(206), newer}}));
    EXPECT_EQ(thorough.partials, 0u);

    const tagScan keep = scan(card, Mode::KeepPartial);
    const Files expected = {
        {Card::name(206), newer},
        {"partial/" + Card::name(4), head(camera, cut)},
        {"partial/" + Card::name(200), trimmed(head(older, 6 * Card::kSector))},
    };
    EXPECT_EQ(keep.files, expected) << listed(keep.files) << "\nexpected " << listed(expected);
    // Both the cut file and the overwritten one count, while the newer photo is written whole and
    // does not count as partial.
    EXPECT_EQ(keep.partials, 2u);
    // The summary text must report the two partial files, in the exact form the front end shows.
    EXPECT_NE(keep.summary.find("2个不完整文件存入partial文件夹"), std::string::npos)
        << keep.summary;
}

TEST(ThoroughCarving, APhotoFoundTwiceIsWrittenOnceAndCounted) {
    const auto photo = CJpegMaker::make(Kind::Jfif, 160, 120, 12);
    const auto other = CJpegMaker::make(Kind::Jfif, 160, 120, 13);
    Card card(200);
    card.put(4, photo);
    card.put(60, other);
    card.put(120, photo);
    const tagScan thorough = scan(card, Mode::Thorough);
    EXPECT_EQ(thorough.files, (Files{{Card::name(4), photo}, {Card::name(60), other}}));
    // The copy at sector 120 is not written but is counted, and the summary must report both
    // numbers.
    EXPECT_EQ(thorough.duplicates, 1u);
    EXPECT_NE(thorough.summary.find("成功恢复2个文件,跳过1个重复文件"), std::string::npos)
        << thorough.summary;
    // The default mode has no duplicate check and writes all three photos.
    EXPECT_EQ(scan(card, Mode::Default).files.size(), 3u);
}

TEST(ThoroughCarving, CancelDuringTheSweepWorksAsInTheDefaultMode) {
    // Two runs of sectors (the sweep reads at most 40000 at once); the stop
    // request comes while the first is being read, so the second is never swept.
    const auto first = CJpegMaker::make(Kind::Jfif, 160, 120, 14);
    const auto second = CJpegMaker::make(Kind::Jfif, 160, 120, 15);
    Card card(41000);
    // Sector 100 falls in the first read of up to 40000 sectors and sector 40500 in the second, so
    // a stop during the first read leaves the second photo unfound.
    card.put(100, first);
    card.put(40500, second);
    for (Mode mode : {Mode::Default, Mode::Thorough}) {
        const char* named = mode == Mode::Default ? "default" : "thorough";
        const tagScan stopped = scan(card, mode, [](CRecordingFrontEnd& ui) {
            // The stop is requested at the first progress report, which comes while the first run
            // of sectors is being swept.
            ui.onProgress = [&ui](uint32_t) { ui.stop = CScanFrontEnd::StopRequest::StopAndWrite; };
        });
        EXPECT_EQ(stopped.outcome, CScanner::Outcome::Stopped) << named;
        // StopAndWrite still writes what was found before the stop, in both modes.
        EXPECT_EQ(stopped.files, (Files{{Card::name(100), first}})) << named;

        const tagScan abandoned = scan(card, mode, [](CRecordingFrontEnd& ui) {
            ui.onProgress = [&ui](uint32_t) { ui.stop = CScanFrontEnd::StopRequest::Abandon; };
        });
        EXPECT_EQ(abandoned.outcome, CScanner::Outcome::Abandoned) << named;
        // Abandon discards what was found: nothing is written and no summary is produced.
        EXPECT_TRUE(abandoned.files.empty()) << named;
        EXPECT_TRUE(abandoned.summary.empty()) << named;
    }
}

TEST(ThoroughCarving, DefaultModeOutputOnAMixedCardIsWhatTheCarvingRulesGive) {
    // Every fixture above on one card, with plain photos between them.
    Card card(3000);
    uint32_t at = 8;
    Files intact;
    for (const auto& c : kRecoveredCases) {
        Files expected;
        const Card part = c.build(expected);
        // The fixture's sector 0 is skipped, so fixture sector s lands on card sector at - 1 + s.
        std::copy(part.bytes.begin() + Card::kSector, part.bytes.end(),
                  card.bytes.begin() + long(size_t(at) * Card::kSector));
        for (auto& [name, bytes] : expected)
            intact[Card::name(at - 1 + uint32_t(std::stoul(name)) - 1982)] = bytes;
        // The fixture took its size less one sector, so this leaves a gap of at least two sectors
        // before the plain photo.
        at += uint32_t(part.bytes.size() / Card::kSector) + 3;
        // Seeding with at gives each plain photo different content, so none of them is a duplicate
        // of another.
        const auto plain = CJpegMaker::make(Kind::Jfif, 100, 80, at);
        card.put(at, plain);
        intact[Card::name(at)] = plain;
        at += uint32_t(plain.size() / Card::kSector) + 2;
    }
    ASSERT_LT(at, 3000u);

    // The default carving rules on their own, over the same sector stream.
    card.bytes.resize(card.bytes.size() + 4, 0);
    CCandidateTracker rules(Card::kSector);
    // Sector 0 is not fed, in the same way the fixtures' own sector 0 was left out when they were
    // copied in.
    for (uint32_t s = 1; s < 3000; ++s)
        rules.feedSector(s, card.bytes.data() + size_t(s) * Card::kSector);
    Files byRules;
    for (const auto& f : rules.foundFiles) {
        const size_t from = size_t(f->startSector) * Card::kSector;
        // endOffset is the offset of the file's last byte within lastSector, so the end is
        // exclusive: lastSector 10 with endOffset 99 gives 5120 + 99 + 1 = 5220.
        const size_t to = size_t(f->lastSector) * Card::kSector + f->endOffset + 1;
        byRules[Card::name(f->startSector)] = {card.bytes.begin() + long(from),
                                               card.bytes.begin() + long(to)};
    }
    card.bytes.resize(card.bytes.size() - 4);
    ASSERT_FALSE(byRules.empty());
    // The scanner in default mode must write exactly what the carving rules alone find, no more
    // and no fewer files.
    EXPECT_EQ(scan(card, Mode::Default).files, byRules);
    const Files thorough = scan(card, Mode::Thorough).files;
    // The thorough mode gives every fixture's expected files plus each plain photo, byte for byte.
    EXPECT_EQ(thorough, intact) << listed(thorough) << "\nexpected " << listed(intact);
}

// The decoding is shared out over threads; what is written does not depend
// on how many: a card with every fixture above, photos in pieces, copies
// of photos (one of a photo completed from its pieces) and files kept as
// partial ones.
TEST(ThoroughCarving, TheSameFilesWhateverTheNumberOfDecodeThreads) {
    Card card(6000);
    uint32_t at = 8;
    auto add = [&](const Card& part) {
        std::copy(part.bytes.begin() + Card::kSector, part.bytes.end(),
                  card.bytes.begin() + long(size_t(at) * Card::kSector));
        at += uint32_t(part.bytes.size() / Card::kSector) + 3;
    };
    Files unused;
    for (const auto& c : kRecoveredCases)
        add(c.build(unused));
    for (const auto& c : kPieceCases)
        if (c.build(unused).bytes.size() < size_t(1000) * Card::kSector)
            add(c.build(unused));
    const auto photo = CJpegMaker::make(Kind::Jfif, 160, 120, 12);
    const auto camera = makePhotoWithThumbnail(9, Card::kSector, 320, 240);
    for (int copy = 0; copy < 3; ++copy) {
        card.put(at, photo);
        at += uint32_t(photo.size() / Card::kSector) + 2;
        // Three copies of the same cut camera file, each followed by a gap sized for the whole
        // file.
        card.put(at, head(camera, camera.size() * 2 / 3)); // cut short
        at += uint32_t(camera.size() / Card::kSector) + 2;
    }
    // The two-piece photo whole: a copy of the one completed before.
    const auto twoPiece = CJpegMaker::make(Kind::Exif, 320, 240, 25);
    card.put(at, twoPiece);
    at += uint32_t(twoPiece.size() / Card::kSector) + 2;
    ASSERT_LT(at, 6000u);

    // The one-thread run is the reference; the bounds below only make sure it holds duplicates,
    // partial files and enough output for the comparison to mean something.
    const tagScan one = scan(card, Mode::KeepPartial, {}, 1);
    EXPECT_GE(one.duplicates, 3u);
    EXPECT_GE(one.partials, 3u);
    EXPECT_GE(one.files.size(), 15u);
    // The summary after its run time.
    auto counts = [](const std::string& summary) { return summary.substr(summary.find(',')); };
    for (uint32_t threads : {2u, 8u}) {
        SCOPED_TRACE(threads);
        const tagScan many = scan(card, Mode::KeepPartial, {}, threads);
        EXPECT_EQ(many.files, one.files)
            << listed(many.files) << "\nwith one " << listed(one.files);
        EXPECT_EQ(many.duplicates, one.duplicates);
        EXPECT_EQ(many.partials, one.partials);
        // Files, counters and summary counts must all match whatever the thread count, so the
        // order in which decodes finish must not change what is written.
        EXPECT_EQ(counts(many.summary), counts(one.summary));
    }
}

// A photo made the way the recall benchmark makes them (a plasma fractal
// coded by cjpeg) in two pieces with noise between: the noise is chosen so
// that the join one sector late (the first piece ending with a sector of
// the noise, the second beginning a sector into its own data) decodes
// without a fault too. Only the photo itself is written.
TEST(ThoroughCarving, AJoinOneSectorOffIsNotWrittenThoughItDecodes) {
    // The test is skipped, not failed, on machines without either tool.
    if (!CDiskImageMaker::haveTool("convert") || !CDiskImageMaker::haveTool("cjpeg"))
        GTEST_SKIP() << "needs ImageMagick and cjpeg (tools/install-deps.sh)";
    CTempDir dir;
    ASSERT_TRUE(CDiskImageMaker::run("cd " + CDiskImageMaker::quote(dir.path()) +
                                     " && convert -seed 25 -size 640x480 plasma:fractal"
                                     " -blur 0x0.6 p.ppm && cjpeg -quality 90 p.ppm >p.jpg"));
    const auto photo = CTempDir::readFile(dir.file("p.jpg"));
    // The first piece is sectors 4 to 43, the noise 44 to 47, and the rest of the photo starts at
    // sector 48.
    const uint32_t split = 40, gap = 4; // sectors
    ASSERT_GT(photo.size(), (split + 8) * Card::kSector);
    const auto cardWith = [&](uint32_t seed) {
        Card card(uint32_t(photo.size() / Card::kSector) + 80);
        card.put(4, head(photo, split * Card::kSector));
        card.put(4 + split, noise(gap, seed));
        card.put(4 + split + gap, {photo.begin() + long(split * Card::kSector), photo.end()});
        return card;
    };
    const auto sectorLateDecodes = [&](const Card& card) {
        CJpegValidator validator(
            [&card](uint64_t first, uint64_t last, void* buffer) {
                std::memcpy(buffer, card.bytes.data() + first * Card::kSector,
                            size_t(last - first + 1) * Card::kSector);
                return true;
            },
            Card::kSector);
        // The late join: 41 sectors from sector 4, ending on the first noise sector, then a second
        // piece starting at sector 49, one sector past where the photo's rest actually begins.
        const uint64_t firstPiece = uint64_t(split + 1) * Card::kSector;
        const std::vector<tagFilePiece> late = {
            {4, 0, firstPiece},
            {4 + split + gap + 1, 0, photo.size() - firstPiece + Card::kSector}};
        return validator.check(late, photo.size()) == CJpegValidator::Verdict::Decodes;
    };
    uint32_t seed = 1;
    // Tries seeds 1 to 399 until the noise makes that wrong join decode cleanly, so the scan below
    // faces a real choice between two joins that both decode.
    while (seed < 400 && !sectorLateDecodes(cardWith(seed)))
        ++seed;
    ASSERT_LT(seed, 400u) << "no noise found that lets the join one sector late decode";
    const tagScan thorough = scan(cardWith(seed), Mode::Thorough);
    // Even though the late join decodes, only the true photo is written, under its first sector.
    EXPECT_EQ(thorough.files, (Files{{Card::name(4), photo}})) << listed(thorough.files);
}
