// The resume file: what is written is read back, what was not written by
// this program is refused, and a resumed sweep tests from its sector on.
#include "CJpegMaker.h"
#include "CMemoryVolumeAccess.h"
#include "CRecordingFrontEnd.h"
#include "CTempDir.h"
#include "output/CResumeFile.h"
#include "output/CSha256.h"
#include "platform/CFolderDescriptor.h"
#include "scan/CFoundImageCheck.h"
#include "scan/CScanner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

// Fills every field with a value other than its default, so a round trip shows that each one is
// kept. The path holds a space, a percent sign and a newline to test escaping, and the pending
// entries are start sector, end sector and offset in the end sector, written as "found 64 80 17".
tagResumeState sampleState() {
    tagResumeState state;
    state.sourcePath = "/media/my card/100%\nodd";
    state.source = {1u << 30, 512, "FAT32", "1A2B-3C4D", std::string(64, 'a')};
    state.fileSystemChoice = CVolumeOpener::Choice::Fat32;
    state.imageSectorSize = 4096;
    state.report = false;
    state.photoDates = true;
    state.forceOutput = true;
    state.clusterCount = 262144;
    state.clusterSize = 4096;
    state.nextCluster = 1000;
    state.nextSector = 8005;
    state.writtenBefore = 7;
    state.pending = {{64, 80, 17}, {9000, 9000, 511}};
    return state;
}

// text with its digest line, as the program closes a resume file.
std::string signedText(const std::string& body) {
    // CSha256::of takes unsigned bytes, so the string's characters are read as such.
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    // The digest covers the body only and closes the text with one line; any bytes after it count
    // as damage.
    return body + "sha256 " + CSha256::of(bytes, body.size()) + "\n";
}

std::string bodyOf(const std::string& text) {
    // rfind takes the last digest line; without one, npos keeps the whole text.
    return text.substr(0, text.rfind("sha256 "));
}

} // namespace

TEST(ResumeFile, WhatIsWrittenIsReadBack) {
    const tagResumeState state = sampleState();
    const std::string text = CResumeFile::compose(state);
    // Space, percent sign and newline become %20, %25 and %0A; 17 is just past "vallora-resume
    // 1\n", so the path is the second line.
    EXPECT_EQ(text.find("source-path /media/my%20card/100%25%0Aodd\n"), 17u) << text;
    tagResumeState read;
    std::string error;
    ASSERT_TRUE(CResumeFile::parse(text, read, error)) << error;
    EXPECT_EQ(read.sourcePath, state.sourcePath);
    EXPECT_EQ(read.source.serial, "1A2B-3C4D");
    EXPECT_EQ(read.source.byteSize, state.source.byteSize);
    EXPECT_EQ(read.fileSystemChoice, CVolumeOpener::Choice::Fat32);
    EXPECT_EQ(read.imageSectorSize, 4096u);
    EXPECT_FALSE(read.report);
    EXPECT_TRUE(read.forceOutput);
    EXPECT_EQ(read.nextCluster, 1000u);
    EXPECT_EQ(read.nextSector, 8005u);
    EXPECT_EQ(read.writtenBefore, 7u);
    ASSERT_EQ(read.pending.size(), 2u);
    EXPECT_EQ(read.pending[1].startSector, 9000u);
    EXPECT_EQ(read.pending[1].endOffset, 511u);
}

// Each edited case is signed again with a correct digest, so it is refused for its content and not
// for its digest; the error must name the reason.
TEST(ResumeFile, TextsNotWrittenByTheProgramAreRefused) {
    const std::string body = bodyOf(CResumeFile::compose(sampleState()));
    auto edited = [&body](const std::string& from, const std::string& to) {
        std::string text = body;
        // Only the first occurrence is changed, so each edit has to match text that the composed
        // body holds.
        text.replace(text.find(from), from.size(), to);
        return signedText(text);
    };
    const struct {
        const char* what;
        std::string text;
        const char* says;
    } cases[] = {
        {"empty", "", "not a Vallora resume file"},
        {"no digest", body, "damaged"},
        {"text after the digest", signedText(body) + "x\n", "damaged"},
        {"a negative number", edited("next-cluster 1000", "next-cluster -1"), "not a number"},
        {"a number too large", edited("written 7", "written 99999999999"), "not a number"},
        {"an unknown choice", edited("option-fs fat32", "option-fs floppy"), "option-fs"},
        {"a flag that is not one", edited("option-report 0", "option-report 2"), "not 0 or 1"},
        {"a line left out", edited("cluster-size 4096\n", ""), "is not 'cluster-size'"},
        {"a stray line", signedText(body + "extra 1\n"), "is not 'found'"},
        {"an image ending before it starts", edited("found 64 80 17", "found 80 64 17"),
         "not a found image"},
        {"an image with a fourth field", edited("found 64 80 17", "found 64 80 17 1"),
         "not a found image"},
        {"a bad escape", edited("my%20card", "my%2"), "badly escaped"},
        {"a position past the end", edited("next-cluster 1000", "next-cluster 262145"),
         "outside the volume"},
        {"a digest that is not one", edited(std::string(64, 'a'), "abc"), "SHA-256"},
    };
    for (const auto& c : cases) {
        tagResumeState state;
        std::string error;
        EXPECT_FALSE(CResumeFile::parse(c.text, state, error)) << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
}

// A thorough sweep's state: format 2, its own lines read back; the default
// mode's file stays format 1, line for line as before.
tagResumeState thoroughState() {
    // The pending found images of the default mode are cleared, since a thorough state keeps its
    // images in its own lines.
    tagResumeState state = sampleState();
    state.pending.clear();
    tagResumeThorough& t = state.thorough;
    t.on = true;
    t.keepPartial = true;
    t.threads = 3;
    t.nextByte = 77;
    t.duplicates = 2;
    // The largest 64-bit hash checks that no bit is lost on the way through text.
    t.kept = {{5000, 0xFFFFFFFFFFFFFFFFull, 1, {{64, 17, 3000}, {900, 0, 2000}}}};
    t.photos = {{{70, 0, 512}}};
    t.partials = {{{80, 5, 100}}, {{90, 0, 4096}, {200, 0, 1}}};
    return state;
}

TEST(ResumeFile, ThoroughSweepIsFormatTwoAndReadBack) {
    // rfind with position 0 tests only the start: the default mode stays at format 1.
    EXPECT_EQ(CResumeFile::compose(sampleState()).rfind("vallora-resume 1\n", 0), 0u);
    const std::string text = CResumeFile::compose(thoroughState());
    ASSERT_EQ(text.rfind("vallora-resume 2\n", 0), 0u) << text;
    // A kept line lists its three values, then the count of pieces (2), then each piece as three
    // numbers.
    EXPECT_NE(text.find("\nkept 5000 18446744073709551615 1 2 64 17 3000 900 0 2000\n"),
              std::string::npos)
        << text;
    tagResumeState read;
    std::string error;
    ASSERT_TRUE(CResumeFile::parse(text, read, error)) << error;
    const tagResumeThorough& t = read.thorough;
    EXPECT_TRUE(t.on);
    EXPECT_TRUE(t.keepPartial);
    EXPECT_EQ(t.threads, 3u);
    EXPECT_EQ(t.nextByte, 77u);
    EXPECT_EQ(t.duplicates, 2u);
    ASSERT_EQ(t.kept.size(), 1u);
    EXPECT_EQ(t.kept[0].hash, 0xFFFFFFFFFFFFFFFFull);
    ASSERT_EQ(t.kept[0].pieces.size(), 2u);
    EXPECT_EQ(t.kept[0].pieces[0].skip, 17u);
    EXPECT_EQ(t.kept[0].pieces[1].length, 2000u);
    ASSERT_EQ(t.photos.size(), 1u);
    ASSERT_EQ(t.partials.size(), 2u);
    EXPECT_EQ(t.partials[1].size(), 2u);
    // Composing what was read gives the same text byte for byte, so nothing is dropped or
    // reordered.
    EXPECT_EQ(CResumeFile::compose(read), text);
    // A reader of format 1 only would stop at the version line: a newer one
    // is refused with what it is.
    std::string newer = bodyOf(text);
    // The first 16 characters are "vallora-resume 2"; the edited text is signed again so that only
    // the version makes it fail.
    newer.replace(0, 16, "vallora-resume 3");
    EXPECT_FALSE(CResumeFile::parse(signedText(newer), read, error));
    EXPECT_NE(error.find("format 3"), std::string::npos) << error;
}

// Each case is signed again, so only the damaged thorough line is the reason for refusal.
TEST(ResumeFile, DamagedThoroughLinesAreRefused) {
    const std::string body = bodyOf(CResumeFile::compose(thoroughState()));
    auto edited = [&body](const std::string& from, const std::string& to) {
        std::string text = body;
        text.replace(text.find(from), from.size(), to);
        return signedText(text);
    };
    const struct {
        const char* what;
        std::string text;
        const char* says;
    } cases[] = {
        {"not thorough", edited("option-thorough 1", "option-thorough 0"), "not of a thorough"},
        {"too many threads", edited("option-threads 3", "option-threads 65"), "out of range"},
        {"fewer pieces than counted", edited("photo 1 70 0 512", "photo 2 70 0 512"),
         "not a photo found"},
        {"no pieces", edited("photo 1 70 0 512", "photo 0"), "not a photo found"},
        {"an empty piece", edited("partial 1 80 5 100", "partial 1 80 5 0"), "not a partial"},
        {"a piece past 2^64", edited("partial 1 80 5 100", "partial 1 80 5 18446744073709551615"),
         "not a partial"},
        {"a negative verdict", edited("551615 1 2 64", "551615 -1 2 64"), "not a photo kept"},
        {"lines out of order", edited("kept ", "partial 1 80 5 100\nkept "),
         "not a line of a thorough"},
        {"a default mode's line", signedText(body + "found 1 2 3\n"), "not a line of a thorough"},
        {"cut before its lines", signedText(body.substr(0, body.find("option-thorough"))),
         "ends before 'option-thorough'"},
    };
    for (const auto& c : cases) {
        tagResumeState state;
        std::string error;
        EXPECT_FALSE(CResumeFile::parse(c.text, state, error)) << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
}

// Every corpus file must be parsed without harm whatever it holds; only files named seed- must
// also be accepted, and at least one must exist so the test cannot pass on an empty folder.
TEST(ResumeFile, FuzzCorpusIsReadSafelyAndItsSeedsAreResumeFiles) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VALLORA_RESUME_CORPUS)) {
        const auto bytes = CTempDir::readFile(entry.path().string());
        tagResumeState state;
        std::string error;
        const bool read = CResumeFile::parse(std::string(bytes.begin(), bytes.end()), state, error);
        if (entry.path().filename().string().rfind("seed-", 0) == 0) {
            EXPECT_TRUE(read) << entry.path() << ": " << error;
            ++seeds;
        }
    }
    EXPECT_GE(seeds, 1u);
}

// Cluster 10 covers sectors 80 to 87; the sweep resumes at 84, so the photo at 81 is not found
// again, while the pending one at sector 8 is kept from the state.
TEST(ResumeFile, ResumedSweepTestsFromItsSectorInsideACluster) {
    // Clusters of 8 sectors; cluster 10 holds a small photo at sector 81
    // and the start of one at 84, where the interrupted sweep stood.
    CMemoryVolumeAccess volume(200, 8);
    const auto before = CJpegMaker::make(CJpegMaker::Kind::Jfif, 16, 16, 1);
    const auto at = CJpegMaker::make(CJpegMaker::Kind::Exif, 16, 16, 2);
    // The earlier photo must end by sector 83, or it would reach into sector 84 where the sweep
    // resumes.
    ASSERT_LE(before.size(), 3 * 512u);
    volume.put(81, before);
    volume.put(84, at);
    // The image the interrupted sweep found and did not write.
    const auto pending = CJpegMaker::make(CJpegMaker::Kind::Jfif, 16, 16, 3);
    volume.put(8, pending);
    tagResumeState state;
    state.source.byteSize = 200 * 8 * 512;
    state.clusterCount = 200;
    state.clusterSize = 4096;
    state.nextCluster = 10;
    state.nextSector = 84;
    // Found before: kept, not looked for.
    state.pending = {{8, 8 + (pending.size() - 1) / 512, uint32_t((pending.size() - 1) % 512)}};
    std::string error;
    // The state must match the volume before the sweep is allowed to resume from it.
    ASSERT_TRUE(CFoundImageCheck::fitsVolume(state, volume, error)) << error;
    CScanner scanner(&volume);
    scanner.resumeFrom(state);
    CRecordingFrontEnd frontEnd;
    scanner.sweep(&frontEnd);
    const auto& found = scanner.foundFiles();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->startSector, 8u);
    EXPECT_EQ(found[1]->startSector, 84u);
    // The first read must be cluster 10, where the state points, not cluster 0.
    EXPECT_EQ(volume.clusterReads.front().first, 10u);
    // The front end is told where the resumed sweep begins (its pace
    // counts only what this run sweeps).
    EXPECT_EQ(frontEnd.starts, std::vector<uint64_t>(1, 10));

    // A position inside another cluster, or on a used one, does not fit.
    state.nextSector = 95;
    EXPECT_FALSE(CFoundImageCheck::fitsVolume(state, volume, error));
    state.nextSector = 84;
    // A cluster that is marked used cannot be a place the free-space sweep stood, so it does not
    // fit either.
    volume.used.insert(10);
    EXPECT_FALSE(CFoundImageCheck::fitsVolume(state, volume, error));
}

namespace {

// A card whose reader goes away at cluster lostFrom: every later read fails.
class CUnpluggedVolume : public CMemoryVolumeAccess {
public:
    using CMemoryVolumeAccess::CMemoryVolumeAccess;
    // Any read reaching lostFrom fails and marks the source as gone, which isSourceLost then
    // reports; reads ending below it pass through.
    bool readClusters(uint64_t first, uint64_t last, void* buffer) override {
        if (last >= lostFrom) {
            gone = true;
            return false;
        }
        return CMemoryVolumeAccess::readClusters(first, last, buffer);
    }
    bool isSourceLost() override { return gone; }
    uint64_t lostFrom = UINT64_MAX;
    bool gone = false;
};

// Photos at 100, across the first run's end (39990), at 50000 and 90000.
void putPhotos(CMemoryVolumeAccess& volume) {
    // Each photo gets its own seed, so the four files differ and a mix-up between them would show.
    uint32_t seed = 1;
    for (uint32_t sector : {100u, 39990u, 50000u, 90000u})
        volume.put(sector, CJpegMaker::make(CJpegMaker::Kind::Jfif, 320, 240, seed++));
}

// Runs a scan into folder that keeps a resume file (taken up from state
// when given); its summary.
std::string scanInto(CMemoryVolumeAccess& volume, const std::string& folder,
                     const tagResumeState* state) {
    // The scan writes through a folder descriptor and keeps a resume file based on a source of
    // 120000 sectors; resumeFrom is applied after keepResumeFile when a state is given. It returns
    // the text of the first summary the front end received.
    std::string error;
    const int folderFd = CFolderDescriptor::open(folder, error);
    EXPECT_GE(folderFd, 0) << error;
    CRecordingFrontEnd ui(folder);
    CScanner scanner(&volume);
    scanner.setOutputDescriptor(folderFd);
    tagResumeState base;
    base.sourcePath = "card";
    base.source.byteSize = 120000 * 512;
    base.source.digest = std::string(64, '0');
    // The all-zero digest only has to be the same in the run that writes the resume file and the
    // one that takes it up.
    scanner.keepResumeFile(base);
    if (state)
        scanner.resumeFrom(*state);
    scanner.run(&ui);
    CFolderDescriptor::close(folderFd);
    EXPECT_EQ(scanner.resumeFailure(), "");
    // at(0) throws if the scan gave no summary, which fails the test.
    return ui.summaries.at(0).first;
}

// The summary's count, without the time it took and what follows.
std::string counted(const std::string& summary) {
    // Takes the text between the first comma and the next comma or line end; with no comma, find
    // gives npos, and npos + 1 wraps to 0, so it starts at the beginning.
    const size_t from = summary.find(',') + 1;
    return summary.substr(from, summary.find_first_of(",\n", from) - from);
}

// An ordered map keyed by name, so two folders compare equal exactly when they hold the same names
// with the same bytes.
std::map<std::string, std::vector<unsigned char>> filesIn(const std::string& folder) {
    std::map<std::string, std::vector<unsigned char>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = CTempDir::readFile(entry.path().string());
    return files;
}

} // namespace

// The whole scan gives the expected folder. The scan that loses its source at cluster 80001 must
// leave a resume file, and taking it up on a healthy card must give the same folder. Because the
// whole scan leaves no resume file, the resumed folder must not keep one either.
TEST(ResumeFile, SourceThatWentAwayIsTakenUpWhereItWasLastRead) {
    CTempDir whole, out;
    CMemoryVolumeAccess healthy(120000, 1);
    putPhotos(healthy);
    EXPECT_EQ(counted(scanInto(healthy, whole.path(), nullptr)), "成功恢复4个文件");
    // A scan that completed leaves no resume file behind.
    EXPECT_FALSE(std::filesystem::exists(whole.file(CResumeFile::kFileName)));

    // The reader goes away in the third run: the photos found before are
    // written, and the resume file points behind the last run read.
    CUnpluggedVolume unplugged(120000, 1);
    putPhotos(unplugged);
    // Reads ending before 80001 succeed, so the photos at 100, 39990 and 50000 are written and the
    // one at 90000 is not.
    unplugged.lostFrom = 80001;
    const std::string stopped = scanInto(unplugged, out.path(), nullptr);
    EXPECT_EQ(counted(stopped), "成功恢复3个文件");
    std::string error;
    const int folderFd = CFolderDescriptor::open(out.path(), error);
    tagResumeState state;
    ASSERT_EQ(CResumeFile::read(folderFd, state, error), CResumeFile::ReadResult::Read) << error;
    CFolderDescriptor::close(folderFd);
    EXPECT_EQ(state.nextSector, 80000u); // the last sector read, held for the next run
    // Three photos were written before the loss, and none are left pending.
    EXPECT_EQ(state.writtenBefore, 3u);
    EXPECT_TRUE(state.pending.empty());

    // Plugged in again: the rest is found, and the folder is the whole scan's.
    EXPECT_EQ(counted(scanInto(healthy, out.path(), &state)), "成功恢复4个文件");
    EXPECT_EQ(filesIn(out.path()), filesIn(whole.path()));
}
