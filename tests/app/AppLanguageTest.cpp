// The program speaks the user's language: its own Chinese texts for Chinese,
// English for every other language, with Qt's own buttons to match.
#include "CFakePrompts.h"
#include "CTempDir.h"
#include "app/CExplorer1.h"
#include "app/CReasonText.h"
#include "app/CScanText.h"
#include "app/CValloraApp.h"
#include "app/CValloraDlg.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class TestAppLanguage : public QObject {
    Q_OBJECT

private slots:
    void languageFollowsTheLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("yes");
        QTest::addRow("Chinese") << "zh_CN"
                                 << "开始扫描"
                                 << "是(&Y)";
        QTest::addRow("English") << "en_GB"
                                 << "Start scan"
                                 << "&Yes";
        QTest::addRow("another language") << "de_DE"
                                          << "Start scan"
                                          << "&Yes";
    }
    void languageFollowsTheLocale() {
        QFETCH(QString, locale);
        QFETCH(QString, start);
        QFETCH(QString, yes);
        QVERIFY(CValloraApp::installTranslations(QLocale(locale)));
        CFakePrompts prompts;
        CTempDir machine;
        CValloraDlg dialog(&prompts, CDriveList(machine.path() + "/sys", machine.path()), QUrl());
        QCOMPARE(dialog.findChild<QPushButton*>("startButton")->text(), start);
        // Qt's standard buttons speak the same language.
        QMessageBox box(QMessageBox::Question, "", "", QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.button(QMessageBox::Yes)->text(), yes);
    }

    // The scan window says the engine's figures in the person's language:
    // the engine's own Chinese texts in Chinese, English otherwise.
    void scanTextsFollowTheLocale() {
        CScanFrontEnd::tagResult stopped;
        stopped.seconds = 12;
        stopped.found = stopped.saved = 3;
        stopped.renamed = 2;
        stopped.identical = 1;
        stopped.sweptSectors = 40001;
        stopped.totalSectors = 100000;
        stopped.sweptPercent = 40.001;
        stopped.unreadableSectors = 8;
        stopped.unreadablePercent = 0.008;
        CScanFrontEnd::tagResult thorough;
        thorough.thorough = thorough.sweptWhole = thorough.complete = true;
        thorough.found = thorough.saved = 5;
        thorough.duplicatesSkipped = 2;
        thorough.partialFiles = 1;
        QVERIFY(CValloraApp::installTranslations(QLocale("zh_TW")));
        QCOMPARE(CScanText::summary(stopped),
                 QString("用时12秒,成功恢复3个文件,其中2个因同名文件已存在而另存新名,1个已存在相同"
                         "文件,未重复写入\n扫描未完成:已扫描40001个扇区,共100000个扇区(40.00%)"
                         "\n8个扇区无法读取,已跳过(占0.01%)"));
        QCOMPARE(CScanText::summary(thorough),
                 QString("用时0秒,成功恢复5个文件,跳过2个重复文件,1个不完整文件存入partial文件夹"));
        QCOMPARE(CScanText::caption(stopped), QString("扫描终止"));
        QCOMPARE(CScanText::sweptPercent(1, 3), QString("33.33%"));

        QVERIFY(CValloraApp::installTranslations(QLocale("en_US")));
        QCOMPARE(CScanText::summary(stopped),
                 QString("12 seconds, 3 files recovered; 2 saved under a new name because the "
                         "name was taken; 1 were there already and not written again\nThe sweep "
                         "did not finish: 40001 of 100000 sectors swept (40.00%)\n8 sectors "
                         "could not be read and were skipped (0.01%)"));
        QCOMPARE(CScanText::summary(thorough),
                 QString("0 seconds, 5 files recovered; 2 duplicates skipped; 1 incomplete files "
                         "kept in the partial folder"));
        QCOMPARE(CScanText::caption(thorough), QString("Scan complete"));
        QCOMPARE(CScanText::searching("card 1.img"), QString("Searching card 1.img"));
        QCOMPARE(CScanText::notWritten(CScanFrontEnd::NotWritten::DiskFull),
                 QString("The disk the photos are saved to is full"));
        QVERIFY(CExplorer1::offlineText().startsWith("Vallora only reads"));
    }

    // Warnings and failures come from the engine as codes with values: the
    // window words them in the person's language with what to do, and the
    // engine's line is set apart at the end.
    void reasonsAreSaidWithWhatToDo() {
        COpenFailureText::tagFailure noRoute;
        noRoute.code = COpenFailureText::Code::NoRightsRoute;
        tagSweepWarning geometry{tagSweepWarning::Code::FatSizedForSmallerClusters,
                                 {655360, 81000, 128, 640},
                                 "the FAT has room for 655360 clusters"};
        QVERIFY(CValloraApp::installTranslations(QLocale("zh_CN")));
        QVERIFY(CReasonText::openFailure(noRoute).contains("sudo apt install udisks2"));
        QVERIFY(CReasonText::sweepWarning(geometry).contains("每簇128个扇区"));
        QVERIFY(CValloraApp::installTranslations(QLocale("en_US")));
        QCOMPARE(CReasonText::openFailure(noRoute),
                 QString("Reading this drive needs administrator rights, and nothing on this "
                         "computer can grant them for a while.\nInstall udisks2 (in a terminal: "
                         "sudo apt install udisks2) and try again, or start the program with "
                         "administrator rights (in a terminal: sudo vallora)."));
        QCOMPARE(CReasonText::sweepWarningsQuestion({geometry}),
                 QString("Before the scan, please note:\n\nThe layout recorded at the start of "
                         "this drive (128 sectors per cluster) does not match what is on it; it "
                         "may have been overwritten. The scan may read the wrong places, and "
                         "photos it finds may be damaged.\n\nRecommended: choose Yes to start "
                         "the scan. It only reads the drive and never changes it. If it finds "
                         "few photos, try again with the thorough scan.\n\nDetails: the FAT has "
                         "room for 655360 clusters"));
        // A code the window has no words for is said as the engine says it.
        QCOMPARE(CReasonText::sweepWarning({tagSweepWarning::Code::Other, {}, "as it is"}),
                 QString("as it is"));
    }

    // The question box's default button (Enter) is Yes, the answer the
    // texts recommend.
    void questionsRecommendYes() {
        QVERIFY(CValloraApp::installTranslations(QLocale("en_US")));
        CUserPrompts prompts;
        // The button's text is taken while the box is open: the box and its
        // buttons are gone once the question returns.
        QString pressed;
        QTimer::singleShot(0, [&pressed] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            QVERIFY(box->defaultButton());
            pressed = box->defaultButton()->text();
            QTest::keyClick(box, Qt::Key_Return);
        });
        QCOMPARE(prompts.question(nullptr, "Start?", "Scan"), CUserPrompts::Answer::Yes);
        QCOMPARE(pressed, QString("&Yes"));
    }

    // The summary's box is wide enough for its caption (a short text under
    // "Scan complete, some sectors could not be read" cut it).
    void summaryCaptionIsNotCut() {
        const QString caption = "Scan complete, some sectors could not be read";
        int width = 0;
        int needed = 0;
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            QVERIFY(box);
            width = box->width();
            needed = box->fontMetrics().horizontalAdvance(caption);
            QTest::keyClick(box, Qt::Key_Return);
        });
        CUserPrompts().message(nullptr, "3 files", caption);
        // The title bar holds the window manager's buttons beside the caption.
        constexpr int kTitleBarButtons = 100;
        QVERIFY2(width >= needed + kTitleBarButtons,
                 qPrintable(QString("%1 < %2 + %3").arg(width).arg(needed).arg(kTitleBarButtons)));
    }
};

QTEST_MAIN(TestAppLanguage)
#include "AppLanguageTest.moc"
