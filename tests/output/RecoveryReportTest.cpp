// The record of a recovery: report.xml written by the engine (also after a
// stop), the byte runs and digests it lists, and the photo dates.
#include "CDigest.h"
#include "CDiskImageMaker.h"
#include "CJpegMaker.h"
#include "CMemoryVolumeAccess.h"
#include "CMiniJpeg.h"
#include "CRecordingFrontEnd.h"
#include "CTempDir.h"
#include "CXmlDocument.h"
#include "output/CDfxmlReport.h"
#include "output/CPhotoDate.h"
#include "output/CRecoveryLog.h"
#include "scan/CScanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Describes a source of 2000 sectors of 512 bytes whatever the volume under test holds; the report
// copies program and path into its creator and source elements, which the first test reads back as
// "test" and "memory".
tagReportSource memorySource() {
    tagReportSource source;
    source.program = "test";
    source.path = "memory";
    source.size = 2000 * 512;
    source.sectorSize = 512;
    source.access = "raw";
    source.mode = "raw";
    return source;
}

} // namespace

// The front end asks to stop and write as soon as it is shown the found label, so only the photo
// at sector 100 is found and written, while the one at 1500 lies past where the sweep stopped.
TEST(RecoveryReport, StoppedSweepStillWritesTheReportWithWhatWasSweptAndWritten) {
    CTempDir out;
    CMemoryVolumeAccess volume(2000, 1);
    // Used clusters are skipped by the sweep; with clusters of one sector, the stop falls inside
    // the first run, so only sectors 1 to 199 are reported as swept.
    volume.used = {200, 1000};    // three runs: 1-199, 201-999, 1001-1999
    volume.failingSectors = {50}; // unreadable, before the first photo
    volume.put(100, miniJpeg(3));
    volume.put(1500, miniJpeg(2)); // never reached
    CRecordingFrontEnd ui(out.path());
    // The callback runs for every label; only kFoundLabel sets the stop request, and StopAndWrite
    // still writes what was found before the stop.
    ui.onLabel = [&](int id, const std::string&) {
        if (id == CScanFrontEnd::kFoundLabel)
            ui.stop = CScanFrontEnd::StopRequest::StopAndWrite;
    };
    CScanner scanner(&volume);
    scanner.setReport(memorySource());
    // A stopped run is not a failed report: reportFailure stays empty and report.xml is still
    // written.
    ASSERT_EQ(scanner.run(&ui), CScanner::Outcome::Stopped);
    EXPECT_EQ(scanner.reportFailure(), "");

    const std::string report = out.file("report.xml");
    ASSERT_TRUE(fs::exists(report));
    // The report may be built under this hidden temporary name, but none of it may be left once
    // the report is in place.
    EXPECT_FALSE(fs::exists(out.file(".report.xml.partial")));
    // A well-formedness check with xmllint; it needs that tool on the machine running the tests.
    EXPECT_TRUE(CDiskImageMaker::run("xmllint --noout " + CDiskImageMaker::quote(report)));
    CXmlDocument doc(report);
    EXPECT_EQ(doc.value("/d:dfxml/@version"), "1.1.1");
    EXPECT_EQ(doc.value("//d:creator/d:program"), "test");
    EXPECT_EQ(doc.value("//d:source/d:image_filename"), "memory");
    EXPECT_EQ(doc.value("//vallora:sweep/@outcome"), "stopped");
    // Swept from cluster 1 to the end of the first run, where the stop came.
    EXPECT_EQ(doc.value("//vallora:swept//d:byte_run/@img_offset"), "512");
    // Sectors 1 to 199 at 512 bytes each: the run starts at byte 512 and is 199 × 512 = 101888
    // bytes long.
    EXPECT_EQ(doc.value("//vallora:swept//d:byte_run/@len"), std::to_string(199 * 512));
    // Sector 50 failed to read, so one unreadable run is listed at 50 × 512 = 25600, one sector
    // (512 bytes) long.
    EXPECT_EQ(doc.values("//vallora:unreadable//d:byte_run/@img_offset"),
              std::vector<std::string>{std::to_string(50 * 512)});
    EXPECT_EQ(doc.value("//vallora:unreadable//d:byte_run/@len"), "512");

    const auto files = doc.nodes("//d:fileobject");
    ASSERT_EQ(files.size(), 1u);
    // The name in the report is the name the photo got on disk, which is read back below.
    EXPECT_EQ(doc.value("d:filename", files[0]), "2082.jpg");
    const auto photo = miniJpeg(3);
    EXPECT_EQ(doc.value("d:filesize", files[0]), std::to_string(photo.size()));
    // The photo lies in one piece from sector 100, so its single run starts at image byte 51200
    // and file byte 0 and covers the whole file.
    EXPECT_EQ(doc.values("d:byte_runs/d:byte_run/@img_offset", files[0]),
              std::vector<std::string>{std::to_string(100 * 512)});
    EXPECT_EQ(doc.value("d:byte_runs/d:byte_run/@file_offset", files[0]), "0");
    EXPECT_EQ(doc.value("d:byte_runs/d:byte_run/@len", files[0]), std::to_string(photo.size()));
    // The report's digest, the digest of the source bytes and the bytes written to disk must all
    // agree.
    EXPECT_EQ(doc.value("d:hashdigest[@type='sha256']", files[0]), CDigest::sha256Hex(photo));
    EXPECT_EQ(CTempDir::readFile(out.file("2082.jpg")), photo);
}

// An existing report.xml is never overwritten: the next free name is taken. When no report can be
// created, photos are still written.
TEST(RecoveryReport, AnEarlierReportIsKeptAndANameThatCannotBeTakenIsTold) {
    CTempDir out;
    CMemoryVolumeAccess volume(200, 1);
    volume.put(10, miniJpeg(2));
    const std::vector<unsigned char> earlier = {'o', 'l', 'd'};
    // Three bytes that are not a report, so a changed file would show.
    CTempDir::writeFile(out.file("report.xml"), earlier);
    {
        CRecordingFrontEnd ui(out.path());
        CScanner scanner(&volume);
        scanner.setReport(memorySource());
        scanner.run(&ui);
        EXPECT_EQ(scanner.reportFailure(), "");
        // reportName gives the name actually used, here the first numbered one.
        EXPECT_EQ(scanner.reportName(), "report_1.xml");
        EXPECT_EQ(CTempDir::readFile(out.file("report.xml")), earlier);
        EXPECT_EQ(CXmlDocument(out.file("report_1.xml")).value("//d:fileobject/d:filename"),
                  "1992.jpg");
    }
    // A folder in the way: the report is not written, and the photos are.
    CTempDir blocked;
    // A folder named report.xml makes the report impossible to create; the expectations show that
    // no numbered name is tried in this case.
    fs::create_directory(blocked.file("report.xml"));
    CRecordingFrontEnd ui(blocked.path());
    CScanner scanner(&volume);
    scanner.setReport(memorySource());
    scanner.run(&ui);
    EXPECT_NE(scanner.reportFailure().find("cannot create"), std::string::npos)
        << scanner.reportFailure();
    // With no report written, the reported name is empty rather than a name that does not exist.
    EXPECT_EQ(scanner.reportName(), "");
    // A report failure is kept apart from photo write failures: the photo write must not be
    // counted as failed.
    EXPECT_TRUE(scanner.writeFailures().empty());
    EXPECT_EQ(CTempDir::readFile(blocked.file("1992.jpg")), miniJpeg(2));
    EXPECT_EQ(CTempDir::photosIn(blocked.path()).size(), 1u);
    // Checks every entry in the folder, so no temporary report file may stay after the failed
    // attempt.
    for (const auto& entry : fs::directory_iterator(blocked.path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "a hidden file was left behind";
}

// Byte pieces are merged into a run while each one starts where the last ended in the image; a gap
// starts a new run whose file offset counts the bytes before it.
TEST(RecoveryReport, PiecesOfOneStretchMakeOneRunAndJumpsStartAnother) {
    // Through the writer: a file of 40001 sectors is read in two pieces.
    CTempDir out;
    CMemoryVolumeAccess volume(40030, 1);
    const auto image = miniJpeg(40001);
    volume.put(5, image);
    CRecordingFrontEnd ui(out.path());
    CScanner scanner(&volume);
    scanner.setReport(memorySource());
    // Sweeping and recovering are called as separate steps here, so the recovery log can be
    // checked without a full run.
    scanner.sweep(&ui);
    scanner.recoverAll();
    ASSERT_EQ(scanner.recoveryLog().files().size(), 1u);
    const tagRecoveredFile& file = scanner.recoveryLog().files()[0];
    ASSERT_EQ(file.runs.size(), 1u);
    // Both pieces of the 40001-sector file continue each other, so one run remains, starting at 5
    // × 512 = 2560.
    EXPECT_EQ(file.runs[0].imageOffset, 5u * 512);
    EXPECT_EQ(file.runs[0].length, image.size());
    EXPECT_EQ(file.size, image.size());
    EXPECT_EQ(file.sha256, CDigest::sha256Hex(image));

    // Directly: pieces that do not continue each other.
    CRecoveryLog log;
    // Without hashing the sha256 field would not be filled, and the last check depends on it.
    log.setHashing(true);
    log.beginFile();
    const std::vector<unsigned char> piece(100, 0x11);
    // 1000 + 100 = 1100, so the second piece continues the first and the run grows to 200 bytes.
    log.addPiece(1000, piece.data(), 100);
    log.addPiece(1100, piece.data(), 100);
    // 5000 is not 1200, the end of the first run, so a second run starts at file offset 200.
    log.addPiece(5000, piece.data(), 50);
    log.finishFile(-1);
    // The file is read from files() only after fileWritten has named it.
    log.fileWritten("x.jpg");
    const auto& runs = log.files().at(0).runs;
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].fileOffset, 0u);
    EXPECT_EQ(runs[0].imageOffset, 1000u);
    EXPECT_EQ(runs[0].length, 200u);
    EXPECT_EQ(runs[1].fileOffset, 200u);
    EXPECT_EQ(runs[1].imageOffset, 5000u);
    EXPECT_EQ(runs[1].length, 50u);
    // The digest covers all pieces in order: 200 + 50 = 250 bytes of 0x11.
    EXPECT_EQ(log.files()[0].sha256, CDigest::sha256Hex(std::vector<unsigned char>(250, 0x11)));
}

// parse reports whether the text is a real date and, with an offset, gives UTC seconds: 2019-06-15
// 14:30 at +02:00 is 12:30 UTC, 1560556800 + 45000 = 1560601800; at -05:30 it is 20:00 UTC, giving
// 1560628800. The leap day of 2000 is accepted, while 29 February 2019, 31 April, hour 24, a blank
// or all-zero date, a date without time, dashes and a trailing character are refused.
TEST(RecoveryReport, ExifDateTexts) {
    struct Case {
        const char* date;
        const char* offset;
        bool valid;
        time_t utc; // when valid and offset given
    } cases[] = {
        {"2019:06:15 14:30:00", "+02:00", true, 1560601800},
        {"2019:06:15 14:30:00", "-05:30", true, 1560628800},
        {"2000:02:29 00:00:00", "+00:00", true, 951782400},
        {"2019:02:29 10:00:00", "+00:00", false, 0}, // no such day
        {"2019:04:31 10:00:00", "", false, 0},
        {"0000:00:00 00:00:00", "", false, 0}, // cameras write this for "unset"
        {"    :  :     :  :  ", "", false, 0},
        {"2019:06:15 24:00:00", "", false, 0},
        {"2019:06:15", "", false, 0},
        {"2019-06-15 14:30:00", "", false, 0},
        {"2019:06:15 14:30:00x", "", false, 0},
    };
    for (const auto& c : cases) {
        time_t when = 0;
        EXPECT_EQ(CPhotoDate::parse(c.date, c.offset, when), c.valid) << c.date;
        if (c.valid) {
            EXPECT_EQ(when, c.utc) << c.date << " " << c.offset;
        }
    }
    // Without an offset the date is this computer's local time.
    std::tm local{};
    local.tm_year = 119;
    local.tm_mon = 5;
    local.tm_mday = 15;
    local.tm_hour = 14;
    local.tm_min = 30;
    local.tm_isdst = -1;
    time_t when = 0;
    ASSERT_TRUE(CPhotoDate::parse("2019:06:15 14:30:00", "", when));
    EXPECT_EQ(when, std::mktime(&local));
    // Bytes that are no JPEG and no Exif have no date.
    const std::vector<unsigned char> noise(4096, 0xAB);
    // Bytes with no JPEG start give no date, and neither does a small JPEG cut after 505 bytes.
    EXPECT_FALSE(CPhotoDate::read(noise.data(), noise.size(), when));
    EXPECT_FALSE(CPhotoDate::read(miniJpeg(1).data(), 505, when));
}

// In these cases xmlSafe keeps valid UTF-8 and the controls that XML allows (tab, newline,
// carriage return). Each byte of a broken sequence becomes U+FFFD: two for the overlong form,
// three for the surrogate, two for the cut character at the end. A well-formed character that XML
// forbids, such as U+FFFF, NUL or 0x01, is replaced once. Markup characters are left for the XML
// writer.
TEST(RecoveryReport, TextsAreMadeSafeForXml) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain /dev/sdb1", "plain /dev/sdb1"},
        {"照片 & <card>", "照片 & <card>"}, // escaping is the XML writer's job
        {"a\xff"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
        {"\x01\x1f", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // a surrogate
        {"\xEF\xBF\xBF", "\xEF\xBF\xBD"},                         // U+FFFF
        {"\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},                 // a camera emoji
        {"cut \xE7\x85", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [text, safe] : cases)
        EXPECT_EQ(CDfxmlReport::xmlSafe(text), safe) << text;
}

// The photo starts inside sector 100 and skips sector 104, which a used cluster holds, so its
// report lists two runs, and its name, already taken by other bytes, gets a numbered suffix.
TEST(RecoveryReport, ThoroughModeNamesAndMapsAPhotoThatBeginsInsideASectorAndLiesInPieces) {
    CTempDir out;
    CMemoryVolumeAccess volume(400, 1);
    const auto photo = CJpegMaker::make(CJpegMaker::Kind::Exif, 160, 120, 41);
    // From byte 77 of sector 100 on, around sector 104, which a file that
    // stays holds.
    const size_t before = 4 * 512 - 77;
    // A photo that fitted in those bytes would have no second piece, and the test would not cover
    // the jump.
    ASSERT_GT(photo.size(), before);
    std::memcpy(volume.sector(100) + 77, photo.data(), before);
    std::memcpy(volume.sector(105), photo.data() + before, photo.size() - before);
    // Marking sector 104 as used makes the sweep treat it as a file's data that stays, so the
    // photo must go on at sector 105.
    volume.used = {104};
    // Its name is taken by a file with other bytes: it is saved beside it.
    CTempDir::writeFile(out.file("2082-77.jpg"), std::vector<unsigned char>{1, 2, 3});
    CRecordingFrontEnd ui(out.path());
    CScanner scanner(&volume);
    scanner.setThorough(false);
    scanner.setReport(memorySource());
    ASSERT_EQ(scanner.run(&ui), CScanner::Outcome::Completed);
    EXPECT_EQ(CTempDir::readFile(out.file("2082-77_1.jpg")), photo);

    CXmlDocument doc(out.file("report.xml"));
    const auto files = doc.nodes("//d:fileobject");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(doc.value("d:filename", files[0]), "2082-77_1.jpg");
    // The first run starts at 100 × 512 + 77 = 51277 and the second at 105 × 512 = 53760, at file
    // offset 1971.
    EXPECT_EQ(
        doc.values("d:byte_runs/d:byte_run/@img_offset", files[0]),
        (std::vector<std::string>{std::to_string(100 * 512 + 77), std::to_string(105 * 512)}));
    EXPECT_EQ(doc.values("d:byte_runs/d:byte_run/@file_offset", files[0]),
              (std::vector<std::string>{"0", std::to_string(before)}));
    EXPECT_EQ(doc.value("d:hashdigest[@type='sha256']", files[0]), CDigest::sha256Hex(photo));
}
