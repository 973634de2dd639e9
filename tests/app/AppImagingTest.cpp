// The desktop program's copy of a failing card into an image file first
// (the check box "先把整张卡复制成映像文件(用于损坏的卡)"): the image and its map
// are made, and the copy is swept with what the card could not give as
// unreadable sectors.
#include "CFakePrompts.h"
#include "CFaultyDevice.h"
#include "CJpegMaker.h"
#include "CTempDir.h"
#include "app/CScanDig.h"
#include "app/CValloraDlg.h"
#include "imaging/CRescueMapFile.h"
#include "platform/CDriveList.h"
#include "platform/CFileDevice.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
// Offsets and sizes in these tests are sector counts times this; 512 bytes per sector.
const uint32_t kSectorSize = 512;
} // namespace

class TestAppImaging : public QObject {
    Q_OBJECT

private slots:
    // The image path edit is enabled only while the check box is ticked, starting from unticked.
    void checkBoxOffersAnImageBesideTheOutputFolder() {
        CTempDir machine;
        CFakePrompts prompts;
        CValloraDlg dialog(&prompts, CDriveList(machine.path() + "/sys", machine.path() + "/dev"),
                           QUrl());
        auto* check = dialog.findChild<QCheckBox*>("imageFirstCheck");
        auto* edit = dialog.findChild<QLineEdit*>("imageEdit");
        QVERIFY(check && edit);
        QCOMPARE(check->text(), QString("先把整张卡复制成映像文件(用于损坏的卡)"));
        QVERIFY(!check->isChecked());
        QVERIFY(!edit->isEnabled());
        check->setChecked(true);
        QVERIFY(edit->isEnabled());
        check->setChecked(false);
        QVERIFY(!edit->isEnabled());
    }

    void copiesTheCardThenSweepsTheCopy() {
        CTempDir machine;
        CFakePrompts prompts;
        CValloraDlg dialog(&prompts, CDriveList(machine.path() + "/sys", machine.path() + "/dev"),
                           QUrl());
        // 1000 zeroed sectors with the photo at sector 600, i.e. byte 600 * 512 = 307200.
        std::vector<unsigned char> disk(size_t(1000) * kSectorSize, 0);
        const auto photo = CJpegMaker::make(CJpegMaker::Kind::Exif, 96, 64, 600);
        std::copy(photo.begin(), photo.end(), disk.begin() + long(600 * kSectorSize));
        CTempDir source;
        CTempDir::writeFile(source.file("card.img"), disk);
        auto card = std::make_shared<CFaultyDevice>(CFileDevice::open(source.file("card.img")));
        // Sectors 100 up to, not including, 108: bytes 51200 to 55296, 8 sectors of the 1000
        // (0.80%).
        card->badRanges = {{100 * kSectorSize, 108 * kSectorSize}};
        CTempDir copies;
        CTempDir recovered;
        // Whatever the source, the opener hands back the faulty card, so the copy into the image
        // meets the bad range.
        auto* scan = new CScanDig(
            &dialog, {source.file("card.img"), "card.img", true}, recovered.path(), &prompts, {},
            [card](const tagScanSource&, const std::atomic<bool>&) { return card; });
        // Given before OnInitDialog is called, so the scan copies to this file and writes its map
        // as card-copy.img.map beside it.
        scan->setImageFile(copies.file("card-copy.img"));
        QSignalSpy ended(scan, &CScanDig::resultShown);
        scan->OnInitDialog();
        scan->show();
        // Waits up to 20 seconds for the one resultShown of the finished scan.
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
        // The copy's map: the bad sectors and nothing else.
        std::ifstream in(copies.file("card-copy.img.map"));
        // The whole map file is read into one string for the parser.
        std::stringstream text;
        text << in.rdbuf();
        CRescueMap map;
        std::string error;
        QVERIFY2(CRescueMapFile::parse(text.str(), map, error), error.c_str());
        // 8 * 512 = 4096 bad bytes and 992 * 512 finished bytes together cover all 1000 sectors.
        QCOMPARE(map.bytesWith(CRescueMap::Status::BadSector), uint64_t(8 * kSectorSize));
        QCOMPARE(map.statusAt(100 * kSectorSize), CRescueMap::Status::BadSector);
        QCOMPARE(map.bytesWith(CRescueMap::Status::Finished), uint64_t(992 * kSectorSize));
        // The sweep read the copy through its map.
        QCOMPARE(prompts.captions, QStringList{"扫描完成,部分扇区无法读取"});
        QVERIFY2(prompts.messages.first().endsWith("\n8个扇区无法读取,已跳过(占0.80%)"),
                 qPrintable(prompts.messages.first()));
        // A photo found at sector 600 is saved as 2582.jpg (sector + 1982), byte for byte equal to
        // the original.
        QCOMPARE(CTempDir::readFile(recovered.file(std::to_string(600 + 1982) + ".jpg")), photo);
        delete scan;
    }
};

QTEST_MAIN(TestAppImaging)
#include "AppImagingTest.moc"
