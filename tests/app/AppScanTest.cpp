// The scan dialog: its Cancel question, a scan that cannot start, the
// progress it shows, and whole scans from the main dialog to the summary.
#include "CDiskImageMaker.h"
#include "CFakePrompts.h"
#include "CFaultyDevice.h"
#include "CJpegMaker.h"
#include "CMemoryDevice.h"
#include "CMountPoint.h"
#include "CTempDir.h"
#include "app/CDriveCombo.h"
#include "app/CPhotoGrid.h"
#include "app/CResultView.h"
#include "app/CScanDig.h"
#include "app/CScanText.h"
#include "app/CThumbnailMaker.h"
#include "app/CValloraDlg.h"
#include "output/CResumeFile.h"
#include "platform/CDriveList.h"
#include "platform/CFileDevice.h"
#include "platform/CFolderDescriptor.h"
#include "platform/COutputFolder.h"
#include "scan/CProgressMeter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const uint32_t kSectorSize = 512;
using Answer = CUserPrompts::Answer;

// Disk bytes with no file system and JPEG images at the given sectors.
std::vector<unsigned char> diskWithPhotos(uint32_t sectors, std::vector<uint32_t> at,
                                          std::map<uint32_t, std::vector<unsigned char>>& photos) {
    std::vector<unsigned char> disk(size_t(sectors) * kSectorSize, 0);
    uint32_t seed = 7;
    for (uint32_t sector : at) {
        auto jpeg = CJpegMaker::make(CJpegMaker::Kind::Jfif, 96, 64, seed++);
        std::copy(jpeg.begin(), jpeg.end(), disk.begin() + size_t(sector) * kSectorSize);
        photos[sector] = jpeg;
    }
    return disk;
}

std::map<uint32_t, std::vector<unsigned char>> writeImage(const std::string& path,
                                                          uint32_t sectors) {
    std::map<uint32_t, std::vector<unsigned char>> photos;
    CTempDir::writeFile(path, diskWithPhotos(sectors, {64u, 3000u, 9001u}, photos));
    return photos;
}

QString labelText(QWidget* dialog, const char* name) {
    return dialog->findChild<QLabel*>(name)->text();
}

// An opener that holds the scan at its start until the scan is abandoned,
// so the dialog is in the middle of a scan for as long as a test needs.
std::shared_ptr<CDevice> holdUntilAbandoned(const tagScanSource&, const std::atomic<bool>& stop) {
    while (!stop.load())
        QThread::msleep(2);
    throw CDeviceOpenError("held: abandoned", EINTR);
}

// A device whose every read takes a while, so that a sweep can be stopped
// part way.
class CSlowDevice : public CMemoryDevice {
public:
    using CMemoryDevice::CMemoryDevice;
    bool readAt(uint64_t offset, void* buffer, uint32_t length, uint32_t& got,
                int& error) override {
        QThread::msleep(60);
        return CMemoryDevice::readAt(offset, buffer, length, got, error);
    }
};

// A card in a reader the test controls: the sweep's reads (a megabyte or
// more; those that identify the card are smaller) from holdAt on wait until
// let go, so the window can be looked at with the sweep part way; once
// pulled out every read fails as an unplugged reader's do.
class CCardInReader : public CDevice {
public:
    explicit CCardInReader(std::shared_ptr<CDevice> card,
                           uint64_t holdAt = std::numeric_limits<uint64_t>::max())
        : card(std::move(card)), holdAt(holdAt) {}
    uint32_t sectorSize() const override { return card->sectorSize(); }
    uint64_t byteSize() const override { return card->byteSize(); }
    const std::string& path() const override { return card->path(); }
    bool readAt(uint64_t offset, void* buffer, uint32_t length, uint32_t& got,
                int& error) override {
        if (offset >= holdAt && length >= kSweepRead) {
            std::unique_lock<std::mutex> lock(gate);
            held = true;
            wake.wait(lock, [this] { return open; });
        }
        if (pulled.load()) {
            got = 0;
            error = ENODEV;
            return false;
        }
        return card->readAt(offset, buffer, length, got, error);
    }
    void letGo() {
        std::lock_guard<std::mutex> guard(gate);
        open = true;
        wake.notify_all();
    }
    void pullOut() { pulled.store(true); }
    std::atomic<bool> held{false};

private:
    static constexpr uint32_t kSweepRead = 1 << 20;
    std::shared_ptr<CDevice> card;
    const uint64_t holdAt;
    std::mutex gate;
    std::condition_variable wake;
    bool open = false;
    std::atomic<bool> pulled{false};
};

// How the user asks a running scan to stop.
enum class Trigger { Button, Escape, CloseBox };

void trigger(CScanDig* scan, Trigger how) {
    switch (how) {
    case Trigger::Button:
        scan->OnBnClickedCancel();
        break;
    case Trigger::Escape:
        QTest::keyClick(scan, Qt::Key_Escape);
        break;
    case Trigger::CloseBox:
        scan->close();
        break;
    }
}

// Presses the buttons named, one in each box as it opens, and records the
// buttons each box offered.
void pressInTurn(QStringList names, QStringList* offered, QWidget* previous = nullptr) {
    QTimer::singleShot(20, [names, offered, previous] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == previous || !box->isVisible()) {
            pressInTurn(names, offered, previous);
            return;
        }
        QStringList texts;
        for (QAbstractButton* button : box->buttons())
            texts << button->text();
        texts.sort();
        *offered << texts.join('|');
        if (names.size() > 1)
            pressInTurn(names.mid(1), offered, box);
        for (QAbstractButton* button : box->buttons())
            if (button->text() == names.first())
                button->click();
    });
}

} // namespace

Q_DECLARE_METATYPE(Trigger)
Q_DECLARE_METATYPE(CUserPrompts::Answer)

class TestAppScan : public QObject {
    Q_OBJECT

private slots:
    // The stop question's buttons say what they do, and discarding asks
    // once more before it answers No.
    void stopQuestionNamesItsButtonsAndConfirmsDiscarding_data() {
        QTest::addColumn<QStringList>("pressed");
        QTest::addColumn<Answer>("expected");
        QTest::addRow("stop and save") << QStringList{"停止并保存"} << Answer::Yes;
        QTest::addRow("go on") << QStringList{"继续扫描"} << Answer::Dismissed;
        QTest::addRow("discard, confirmed") << QStringList({"放弃", "放弃"}) << Answer::No;
        QTest::addRow("discard, then go on")
            << QStringList({"放弃", "继续扫描"}) << Answer::Dismissed;
    }
    void stopQuestionNamesItsButtonsAndConfirmsDiscarding() {
        QFETCH(QStringList, pressed);
        QFETCH(Answer, expected);
        CUserPrompts prompts;
        QWidget owner;
        owner.show();
        QStringList offered;
        pressInTurn(pressed, &offered);
        const Answer answer =
            prompts.stopQuestion(&owner, "取消扫描以后,恢复已经扫描到的文件", "提示");
        QVERIFY(answer == expected);
        QCOMPARE(offered.size(), pressed.size());
        QCOMPARE(offered.first(), QString("停止并保存|放弃|继续扫描"));
        if (pressed.size() > 1)
            QCOMPARE(offered.at(1), QString("放弃|继续扫描"));
    }

    void init() {
        machine = std::make_unique<CTempDir>(); // no disks at all
        output = std::make_unique<CTempDir>();
        prompts = CFakePrompts();
        dialog = std::make_unique<CValloraDlg>(
            &prompts, CDriveList(machine->path() + "/sys", machine->path() + "/dev"), QUrl());
        dialog->show();
    }
    void cleanup() {
        dialog.reset();
        output.reset();
        machine.reset();
    }

    void cancel_data() {
        QTest::addColumn<uint32_t>("found");
        QTest::addColumn<Trigger>("how");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("stop");
        using Stop = CScanFrontEnd::StopRequest;
        const int running = int(Stop::Running), write = int(Stop::StopAndWrite),
                  abandon = int(Stop::Abandon);
        QTest::addRow("nothing found") << 0u << Trigger::Button << Answer::Yes << 0 << abandon;
        QTest::addRow("Yes") << 3u << Trigger::Button << Answer::Yes << 1 << write;
        QTest::addRow("No") << 3u << Trigger::Button << Answer::No << 1 << abandon;
        QTest::addRow("go on") << 3u << Trigger::Button << Answer::Dismissed << 1 << running;
        QTest::addRow("Escape, Yes") << 3u << Trigger::Escape << Answer::Yes << 1 << write;
        QTest::addRow("Escape, go on")
            << 3u << Trigger::Escape << Answer::Dismissed << 1 << running;
        QTest::addRow("close box, No") << 3u << Trigger::CloseBox << Answer::No << 1 << abandon;
        QTest::addRow("close box, go on")
            << 3u << Trigger::CloseBox << Answer::Dismissed << 1 << running;
    }
    void cancel() {
        QFETCH(uint32_t, found);
        QFETCH(Trigger, how);
        QFETCH(Answer, answer);
        QFETCH(int, questions);
        QFETCH(int, stop);
        auto* scan = new CScanDig(dialog.get(), tagScanSource{"held", "held", true}, output->path(),
                                  &prompts, {}, holdUntilAbandoned);
        scan->OnInitDialog();
        scan->show();
        dialog->hide();
        QCOMPARE(scan->windowTitle(), QString("正在初始化,请等待...."));

        scan->foundCount = found;
        prompts.answer = answer;
        trigger(scan, how);
        QCOMPARE(prompts.questions, questions);
        if (questions)
            QCOMPARE(prompts.questionTexts.last(), QString("取消扫描以后,恢复已经扫描到的文件"));
        QCOMPARE(int(scan->stopRequest()), stop);
        QVERIFY(!scan->sweepPaused());
        const bool abandoned = stop == int(CScanFrontEnd::StopRequest::Abandon);
        QCOMPARE(dialog->isVisible(), abandoned);
        QCOMPARE(scan->isVisible(), !abandoned);

        if (stop == int(CScanFrontEnd::StopRequest::StopAndWrite)) {
            // A second Cancel abandons at once, without a question.
            scan->OnBnClickedCancel();
            QCOMPARE(prompts.questions, questions);
            QCOMPARE(int(scan->stopRequest()), int(CScanFrontEnd::StopRequest::Abandon));
            QVERIFY(dialog->isVisible());
            QVERIFY(!scan->isVisible());
        }
        delete scan;
    }

    void questionHoldsTheSweepUntilAnswered() {
        auto* scan = new CScanDig(dialog.get(), tagScanSource{"held", "held", true}, output->path(),
                                  &prompts, {}, holdUntilAbandoned);
        scan->OnInitDialog();
        scan->show();
        scan->foundCount = 2;
        // Stands in for the scanner, which asks for the stop request before
        // every run; it notes the requests it began while the sweep was held,
        // and any of them that came back before the question was answered.
        std::atomic<int> runs{0};
        std::atomic<int> heldRequests{0};
        std::atomic<bool> answered{false};
        std::atomic<int> backBeforeAnswer{0};
        QThread* sweep = QThread::create([&] {
            for (;;) {
                const bool held = scan->sweepPaused();
                if (held)
                    ++heldRequests;
                if (scan->stopRequest() != CScanFrontEnd::StopRequest::Running)
                    break;
                if (held && !answered.load())
                    ++backBeforeAnswer;
                ++runs;
                QThread::msleep(1);
            }
        });
        sweep->start();
        QTRY_VERIFY(runs.load() > 5);

        prompts.whileQuestionShown = [&] {
            QVERIFY(scan->sweepPaused());
            // The sweep asks while the question is open, and is held there.
            QTRY_VERIFY_WITH_TIMEOUT(heldRequests.load() > 0, 60000);
            answered = true;
        };
        prompts.answer = Answer::Dismissed;
        scan->OnBnClickedCancel();
        // Going on lets the sweep run again, the held request first.
        const int after = runs.load();
        QTRY_VERIFY(runs.load() > after + 5);
        QCOMPARE(backBeforeAnswer.load(), 0);

        // No ends a held sweep as it ends a running one.
        prompts.answer = Answer::No;
        scan->OnBnClickedCancel();
        QVERIFY(sweep->wait(5000));
        QCOMPARE(int(scan->stopRequest()), int(CScanFrontEnd::StopRequest::Abandon));
        delete sweep;
        delete scan;
    }

    // The box says in plain words what went wrong and what to do; the
    // engine's line comes last, and a resume file kept in the folder is told.
    void scanThatCannotStartSaysWhy_data() {
        using Route = CDeviceOpenError::RightsRoute;
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("fakedRoute"); // -1: the real opener
        QTest::addColumn<QString>("lead");
        QTest::addColumn<QString>("advice");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("resumeKept");
        const QString cannotOpen = "无法打开要扫描的盘或磁盘映像文件。";
        const QString denied = "cannot open the source /dev/sdx: Permission denied";
        QTest::addRow("no rights, nothing to get them")
            << "/dev/sdx" << int(Route::Missing) << cannotOpen
            << "读取这个盘需要管理员权限,但这台电脑上没有可以临时获得权限的组件。\n请安装udisks2"
               "(在终端中运行 sudo apt install udisks2)后重试,或者以管理员身份启动本程序(在终端"
               "中运行 sudo vallora)。"
            << denied << false;
        QTest::addRow("no rights, password not given")
            << "/dev/sdx" << int(Route::Pkexec) << cannotOpen
            << "读取这个盘需要管理员权限,但没有获得(密码没有输入或不对,或者不允许这个用户)。\n"
               "请再试一次并输入管理员密码,或者以管理员身份启动本程序(在终端中运行 sudo "
               "vallora)。"
            << denied << false;
        QTest::addRow("no rights of one's own")
            << "/dev/sdx" << int(Route::Own) << cannotOpen
            << "你没有读取它的权限。\n请安装udisks2(在终端中运行 sudo apt install udisks2)后重试,"
               "或者以管理员身份启动本程序(在终端中运行 sudo vallora)。"
            << denied << false;
        QTest::addRow("image gone")
            << "gone.img" << -1 << cannotOpen
            << "找不到它,它可能已被拔出或移走。请重新插入后在列表中重新选择。"
            << "cannot open the source %1/gone.img: No such file or directory" << false;
        QTest::addRow("image gone, a stopped sweep kept")
            << "gone.img" << -1 << cannotOpen
            << "找不到它,它可能已被拔出或移走。请重新插入后在列表中重新选择。"
            << "cannot open the source %1/gone.img: No such file or directory" << true;
        QTest::addRow("nothing selected")
            << "" << -1 << "没有选择要扫描的盘或磁盘映像文件。" << QString() << QString() << false;
    }
    void scanThatCannotStartSaysWhy() {
        QFETCH(QString, source);
        QFETCH(int, fakedRoute);
        QFETCH(QString, lead);
        QFETCH(QString, advice);
        QFETCH(QString, detail);
        QFETCH(bool, resumeKept);
        tagScanSource scanned;
        CScanDig::OpenFunction opener;
        if (fakedRoute >= 0) {
            scanned = {source.toStdString(), "sdx", false};
            opener = [fakedRoute](const tagScanSource&,
                                  const std::atomic<bool>&) -> std::shared_ptr<CDevice> {
                throw CDeviceOpenError("/dev/sdx: Permission denied", EACCES,
                                       CDeviceOpenError::RightsRoute(fakedRoute));
            };
        } else if (!source.isEmpty()) {
            scanned = {output->file(source.toStdString()), source.toStdString(), true};
            detail = detail.arg(QString::fromStdString(output->path()));
        }
        if (resumeKept)
            CTempDir::writeFile(output->file(CResumeFile::kFileName),
                                std::vector<unsigned char>(4));
        auto* scan = new CScanDig(dialog.get(), scanned, output->path(), &prompts, {}, opener);
        scan->setOutputFolder(
            std::make_shared<COutputFolder>(output->path(), tagScannedSource::ofImageFile(1, 1)));
        scan->OnInitDialog();
        scan->show();
        dialog->hide();
        QTRY_COMPARE(prompts.warnings.size(), 1);
        QCOMPARE(prompts.captions, QStringList{"无法开始扫描"});
        QString expected = lead;
        if (!advice.isEmpty())
            expected += "\n\n" + advice + "\n\n详细信息:" + detail;
        if (resumeKept)
            expected += "\n\n这个输出文件夹里保存着没有完成的扫描,以后可以接着进行:再次选择同一个"
                        "盘和同一个输出文件夹,开始扫描时选择继续。";
        QCOMPARE(prompts.warnings.first(), expected);
        // The main dialog is back; the scan window with its placeholders is gone.
        QVERIFY(dialog->isVisible());
        QVERIFY(!scan->isVisible());
        QTRY_VERIFY(scan->workerFinished());
        delete scan;
    }

    void refusedFileSystemOffersARawSweep_data() {
        QTest::addColumn<Answer>("answer");
        QTest::addRow("Yes: raw sweep") << Answer::Yes;
        QTest::addRow("No: back") << Answer::No;
    }
    void refusedFileSystemOffersARawSweep() {
        QFETCH(Answer, answer);
        if (!CDiskImageMaker::haveTool("mkfs.vfat"))
            QSKIP("mkfs.vfat is not installed");
        // A FAT32 card cut short: its boot sector names FAT32, its FAT is missing.
        const std::string image = output->file("cut.img");
        QVERIFY(CDiskImageMaker::run("truncate -s 40M " + CDiskImageMaker::quote(image) +
                                     " && mkfs.vfat -F 32 " + CDiskImageMaker::quote(image) +
                                     " && truncate -s 16K " + CDiskImageMaker::quote(image)));
        std::vector<unsigned char> bytes = CTempDir::readFile(image);
        const auto photo = CJpegMaker::make(CJpegMaker::Kind::Exif, 64, 48, 3);
        bytes.resize(16384 + photo.size() + 1024, 0);
        std::copy(photo.begin(), photo.end(), bytes.begin() + 16384);
        CTempDir::writeFile(image, bytes);
        CTempDir recovered;

        prompts.answer = answer;
        auto* scan =
            new CScanDig(dialog.get(), {image, "cut.img", true}, recovered.path(), &prompts);
        QSignalSpy ended(scan, &CScanDig::resultShown);
        scan->OnInitDialog();
        scan->show();
        dialog->hide();
        QTRY_VERIFY(scan->workerFinished());
        QCOMPARE(prompts.questions, 1);
        // Plain words, the recommended answer, the engine's line last.
        QVERIFY2(
            prompts.questionTexts.first().startsWith(
                "无法按这个盘的文件系统读取它。\n\n这个盘的文件系统(FAT32)已损坏,无法按它读取。"
                "\n\n建议选择“是”,改为逐个扇区扫描整个盘。"),
            qPrintable(prompts.questionTexts.first()));
        QVERIFY(prompts.questionTexts.first().contains(
            "\n\n详细信息:cannot read " + QString::fromStdString(image) + " as FAT32: "));
        checkAnswerBeforeTheSweep(answer, scan, ended, recovered, 32, photo);
        if (answer == Answer::Yes)
            QCOMPARE(prompts.captions, QStringList{"扫描完成"});
        delete scan;
    }

    void unreadableBootSectorAsksBeforeARawSweep_data() {
        QTest::addColumn<Answer>("answer");
        QTest::addRow("Yes: sweep") << Answer::Yes;
        QTest::addRow("No: back") << Answer::No;
    }
    void unreadableBootSectorAsksBeforeARawSweep() {
        QFETCH(Answer, answer);
        // The first sector cannot be read, so the file system is unknown:
        // the sweep would take in the photos still in use too.
        std::map<uint32_t, std::vector<unsigned char>> photos;
        auto faulty = std::make_shared<CFaultyDevice>(
            std::make_shared<CMemoryDevice>(diskWithPhotos(1000, {64u}, photos)));
        faulty->badRanges = {{0, kSectorSize}};
        CTempDir recovered;
        prompts.answer = answer;
        auto* scan = new CScanDig(
            dialog.get(), {"card", "card", true}, recovered.path(), &prompts, {},
            [faulty](const tagScanSource&, const std::atomic<bool>&) { return faulty; });
        QSignalSpy ended(scan, &CScanDig::resultShown);
        scan->OnInitDialog();
        scan->show();
        dialog->hide();
        QTRY_VERIFY(scan->workerFinished());
        QCOMPARE(prompts.questions, 1);
        QVERIFY2(prompts.questionTexts.first().startsWith(
                     "扫描前请注意:\n\n无法读取这个盘的第一个扇区,因此不知道它的文件系统。"),
                 qPrintable(prompts.questionTexts.first()));
        QVERIFY(prompts.questionTexts.first().contains("\n\n建议选择“是”开始扫描"));
        QVERIFY(prompts.questionTexts.first().contains("详细信息:the boot sector of "));
        checkAnswerBeforeTheSweep(answer, scan, ended, recovered, 64, photos[64]);
        delete scan;
    }

    // Sectors that cannot be read are told in the summary, under a caption
    // that is not a plain "扫描完成"; the photo after them is recovered.
    void unreadableSectorsAreToldInTheSummary() {
        std::map<uint32_t, std::vector<unsigned char>> photos;
        auto faulty = std::make_shared<CFaultyDevice>(
            std::make_shared<CMemoryDevice>(diskWithPhotos(1000, {600u}, photos)));
        faulty->badRanges = {{100 * kSectorSize, 108 * kSectorSize}};
        CTempDir recovered;
        auto* scan = new CScanDig(
            dialog.get(), {"card", "card", true}, recovered.path(), &prompts, {},
            [faulty](const tagScanSource&, const std::atomic<bool>&) { return faulty; });
        QSignalSpy ended(scan, &CScanDig::resultShown);
        scan->OnInitDialog();
        scan->show();
        dialog->hide();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
        QCOMPARE(prompts.captions, QStringList{"扫描完成,部分扇区无法读取"});
        QVERIFY2(prompts.messages.first().endsWith("\n8个扇区无法读取,已跳过(占0.80%)"),
                 qPrintable(prompts.messages.first()));
        QCOMPARE(CTempDir::readFile(recovered.file(std::to_string(600 + 1982) + ".jpg")),
                 photos[600]);
        delete scan;
    }

    // A folder that holds an interrupted sweep of the chosen source: Yes
    // takes it up (the photo it found is written, the one before its point
    // is not looked for again, the one after it is found); No sweeps from
    // the start. Either way the finished sweep removes the resume file. With
    // no photo left to write the offer does not speak of one. With the
    // thorough mode chosen, which cannot take a default sweep up, Yes takes
    // up the interrupted sweep instead, whose result offers the thorough
    // mode; No sweeps thoroughly from the start and leaves the resume file
    // as it was. An interrupted thorough sweep goes on thoroughly, whichever
    // mode is chosen, with the photo it held written.
    void interruptedSweepIsOfferedToGoOn_data() {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("withPending");
        QTest::addColumn<bool>("thorough");
        QTest::addColumn<bool>("interruptedThorough");
        QTest::addRow("Yes: go on") << Answer::Yes << true << false << false;
        QTest::addRow("No: from the start") << Answer::No << true << false << false;
        QTest::addRow("Yes: go on, nothing to write") << Answer::Yes << false << false << false;
        QTest::addRow("thorough chosen, Yes: the interrupted sweep goes on")
            << Answer::Yes << true << true << false;
        QTest::addRow("thorough chosen, No: a thorough sweep from the start")
            << Answer::No << true << true << false;
        QTest::addRow("a thorough sweep, Yes: it goes on thoroughly")
            << Answer::Yes << true << false << true;
        QTest::addRow("a thorough sweep, No: the chosen sweep from the start")
            << Answer::No << true << false << true;
    }
    void interruptedSweepIsOfferedToGoOn() {
        QFETCH(Answer, answer);
        QFETCH(bool, withPending);
        QFETCH(bool, thorough);
        QFETCH(bool, interruptedThorough);
        const std::string image = output->file("card.img");
        const auto photos = writeImage(image, 12000); // at sectors 64, 3000 and 9001
        CTempDir recovered;
        tagResumeState state;
        state.sourcePath = image;
        QVERIFY(CSourceIdentity::of(*CFileDevice::open(image), state.source));
        state.clusterCount = 12000;
        state.clusterSize = kSectorSize;
        state.nextCluster = state.nextSector = 5000;
        const auto& first = photos.at(64);
        state.thorough.on = interruptedThorough;
        if (withPending && interruptedThorough)
            state.thorough.photos = {{{64, 0, first.size()}}};
        else if (withPending)
            state.pending = {{64, 64 + (first.size() - 1) / kSectorSize,
                              uint32_t((first.size() - 1) % kSectorSize)}};
        state.writtenBefore = 4;
        std::string error;
        const int folderFd = CFolderDescriptor::open(recovered.path(), error);
        QVERIFY2(CResumeFile::write(folderFd, state, uid_t(-1), gid_t(-1), error), error.c_str());
        CFolderDescriptor::close(folderFd);
        const auto resumeFile = CTempDir::readFile(recovered.file(CResumeFile::kFileName));

        prompts.answer = answer;
        CDriveCombo* combo = dialog->driveCombo();
        prompts.imageToPick = QString::fromStdString(image);
        emit combo->activated(combo->count() - 1);
        dialog->outputEdit()->setText(QString::fromStdString(recovered.path()));
        dialog->findChild<QCheckBox*>("thoroughCheck")->setChecked(thorough);
        QSignalSpy ended(dialog.get(), &CValloraDlg::scanResultShown);
        dialog->OnBnClickedStartScan();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
        QCOMPARE(prompts.questions, 1);
        const QString offered =
            withPending ? "已恢复4个文件,另有1个已找到的文件尚未写入)。" : "已恢复4个文件)。";
        const QString asked =
            thorough && !interruptedThorough
                ? "深度扫描不能接着它进行,只能从头扫描整个盘;它会留在这个文件夹里,以后不选"
                  "深度扫描再开始时仍可以继续。\n\n先从上次停下的地方把它扫描完吗?扫描完后仍"
                  "可以开始深度扫描。选择“否”将从头开始深度扫描。"
                : "从上次停下的地方继续扫描吗?选择“否”将从头开始扫描。";
        QCOMPARE(prompts.questionTexts.first(),
                 "这个文件夹里有上次没有完成的扫描(已扫描41.67%," + offered + "\n\n" + asked);
        const bool goesOn = answer == Answer::Yes;
        const char* saved = !goesOn       ? "成功恢复3个文件"
                            : withPending ? "成功恢复6个文件"
                                          : "成功恢复5个文件";
        QVERIFY2(prompts.messages.first().contains(saved), qPrintable(prompts.messages.first()));
        for (const auto& [sector, bytes] : photos) {
            const std::string name = recovered.file(std::to_string(sector + 1982) + ".jpg");
            if (goesOn && (sector == 3000 || (sector == 64 && !withPending)))
                QVERIFY2(!std::filesystem::exists(name), name.c_str());
            else
                QVERIFY2(CTempDir::readFile(name) == bytes, name.c_str());
        }
        CScanDig* scan = dialog->scanDialog();
        const bool sweptThoroughly = (thorough && !goesOn) || (interruptedThorough && goesOn);
        QCOMPARE(scan->thoroughChosen(), sweptThoroughly);
        QCOMPARE(scan->resultView()->thoroughButton()->isVisible(), !sweptThoroughly);
        if (thorough && !goesOn)
            QCOMPARE(CTempDir::readFile(recovered.file(CResumeFile::kFileName)), resumeFile);
        else
            QVERIFY(!std::filesystem::exists(recovered.file(CResumeFile::kFileName)));
    }

    void stoppedScanSaysHowFarItGot() {
        std::map<uint32_t, std::vector<unsigned char>> photos;
        // 200000 sectors read in runs of 40000, each read taking a while.
        auto device = std::make_shared<CSlowDevice>(diskWithPhotos(1000, {64u}, photos),
                                                    kSectorSize, uint64_t(200000) * kSectorSize);
        CTempDir recovered;
        auto* scan = new CScanDig(
            dialog.get(), {"slow", "slow", true}, recovered.path(), &prompts, {},
            [device](const tagScanSource&, const std::atomic<bool>&) { return device; });
        QSignalSpy ended(scan, &CScanDig::resultShown);
        scan->OnInitDialog();
        scan->show();
        QTRY_VERIFY(scan->foundCount.load() == 1);
        prompts.answer = Answer::Yes;
        scan->OnBnClickedCancel();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);

        QCOMPARE(prompts.captions, QStringList{"扫描终止"});
        const QRegularExpression summary("^用时\\d+秒,成功恢复1个文件\n扫描未完成:已扫描(\\d+)"
                                         "个扇区,共200000个扇区\\(([0-9.]+)%\\)$");
        const auto m = summary.match(prompts.messages.first());
        QVERIFY2(m.hasMatch(), qPrintable(prompts.messages.first()));
        const double swept = m.captured(1).toDouble();
        QVERIFY(swept > 0 && swept < 200000);
        QCOMPARE(m.captured(2), QString::number(swept * 100 / 200000, 'f', 2));
        // The bar and the percentage both tell the writing, which is done.
        auto* bar = scan->findChild<QProgressBar*>("progressBar");
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(labelText(scan, "percentLabel"), QString("100%"));
        QCOMPARE(CTempDir::readFile(recovered.file(std::to_string(64 + 1982) + ".jpg")),
                 photos[64]);
        delete scan;
    }

    // A sweep that did not reach the end says in its result whether it can
    // be taken up later: a default sweep stopped, or cut short by the card
    // pulled out, leaves its resume file in the folder, and so does a
    // thorough one stopped.
    void unfinishedScanSaysWhetherItCanBeTakenUp_data() {
        QTest::addColumn<bool>("thorough");
        QTest::addColumn<bool>("pulledOut");
        QTest::addColumn<bool>("resumable");
        QTest::addRow("stopped") << false << false << true;
        QTest::addRow("stopped, thorough") << true << false << true;
        QTest::addRow("the card pulled out") << false << true << true;
    }
    void unfinishedScanSaysWhetherItCanBeTakenUp() {
        QFETCH(bool, thorough);
        QFETCH(bool, pulledOut);
        QFETCH(bool, resumable);
        std::map<uint32_t, std::vector<unsigned char>> photos;
        auto card = std::make_shared<CCardInReader>(std::make_shared<CSlowDevice>(
            diskWithPhotos(1000, {64u}, photos), kSectorSize, uint64_t(200000) * kSectorSize));
        CTempDir recovered;
        auto* scan =
            new CScanDig(dialog.get(), {"card", "card", true}, recovered.path(), &prompts, {},
                         [card](const tagScanSource&, const std::atomic<bool>&) { return card; });
        scan->setOutputFolder(
            std::make_shared<COutputFolder>(recovered.path(), tagScannedSource::ofImageFile(1, 1)));
        scan->setThorough(thorough, false);
        QSignalSpy ended(scan, &CScanDig::resultShown);
        scan->OnInitDialog();
        scan->show();
        QTRY_VERIFY_WITH_TIMEOUT(scan->foundCount.load() == 1, 20000);
        if (pulledOut) {
            card->pullOut();
        } else {
            prompts.answer = Answer::Yes;
            scan->OnBnClickedCancel();
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
        QCOMPARE(prompts.captions, QStringList{"扫描终止"});
        QLabel* note = scan->resultView()->resumeNote();
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(),
                 resumable ? QString("这次扫描可以以后接着进行:再次选择同一个盘和同一个输出文件夹,"
                                     "开始扫描时选择继续。")
                           : QString("这次扫描不能接着进行,需要时请重新扫描。"));
        QCOMPARE(std::filesystem::exists(recovered.file(CResumeFile::kFileName)), resumable);
        delete scan;
    }

    // A photo found and not saved (a folder holds its name): the summary
    // keeps its count of those recovered and says beside it how many of
    // those found were not saved, and why.
    void summaryTellsFoundAgainstSaved() {
        const std::string image = output->file("card.img");
        const auto photos = writeImage(image, 12000); // at sectors 64, 3000 and 9001
        CTempDir recovered;
        std::filesystem::create_directory(recovered.file(std::to_string(3000 + 1982) + ".jpg"));
        auto* scan =
            new CScanDig(dialog.get(), {image, "card.img", true}, recovered.path(), &prompts);
        QSignalSpy ended(scan, &CScanDig::resultShown);
        scan->OnInitDialog();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
        // Not "扫描完成" while a photo found is not in the folder.
        QCOMPARE(prompts.captions, QStringList{"扫描结束,部分照片未能保存"});
        const QStringList lines = prompts.messages.first().split('\n');
        QVERIFY2(lines.size() == 3, qPrintable(prompts.messages.first()));
        QVERIFY2(lines[0].contains(QRegularExpression("^用时\\d+秒,成功恢复2个文件$")),
                 qPrintable(lines[0]));
        QCOMPARE(lines[1], QString("找到3个文件,其中1个未能保存"));
        QCOMPARE(lines[2], QString("4982.jpg: 无法在输出文件夹中创建这个文件"));
        delete scan;
    }

    // The photos come back into the grid as they are written, each saved
    // one with its thumbnail, the one not saved marked; the result view
    // that stays counts found against saved, lists the one not saved with
    // its reason in plain words, and offers the thorough mode, whose button
    // starts it on the same drive and folder. A click shows a photo larger.
    void gridAndResultViewTellWhatCameBack_data() {
        QTest::addColumn<bool>("fullFolder");
        QTest::addColumn<QString>("reason");
        QTest::addRow("a folder holds a photo's name") << false << "无法在输出文件夹中创建这个文件";
        QTest::addRow("the output disk fills up") << true << "保存的盘已满";
    }
    void gridAndResultViewTellWhatCameBack() {
        QFETCH(bool, fullFolder);
        QFETCH(QString, reason);
        const std::string image = output->file("card.img");
        writeImage(image, 12000); // photos at sectors 64, 3000 and 9001
        CTempDir recovered;
        std::string folder = recovered.path();
        std::unique_ptr<CMountPoint> mount;
        if (fullFolder) {
            // Room for a photo or two, not three.
            std::filesystem::create_directory(recovered.file("small"));
            folder = recovered.file("small");
            mount = std::make_unique<CMountPoint>(
                CMountPoint::mountCommand("tmpfs", folder, "tmpfs", "size=8k"), folder);
            if (!mount->mounted())
                QSKIP("mounting a tmpfs needs root");
        } else {
            std::filesystem::create_directory(recovered.file(std::to_string(3000 + 1982) + ".jpg"));
        }
        prompts.imageToPick = QString::fromStdString(image);
        CDriveCombo* combo = dialog->driveCombo();
        emit combo->activated(combo->count() - 1);
        dialog->outputEdit()->setText(QString::fromStdString(folder));
        QSignalSpy shown(dialog.get(), &CValloraDlg::scanResultShown);
        dialog->OnBnClickedStartScan();
        QPointer<CScanDig> scan = dialog->scanDialog();
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 30000);

        auto* grid = scan->photoGrid();
        const int saved = grid->savedTiles();
        QVERIFY(saved >= 1 && saved < 3);
        QCOMPARE(grid->count(), 3);
        QTRY_COMPARE(grid->thumbnailsShown(), saved);
        for (int k = 0; k < grid->count(); ++k)
            if (!CPhotoGrid::pathOf(grid->item(k)).isEmpty())
                QVERIFY(QFileInfo(CPhotoGrid::pathOf(grid->item(k))).isFile());
        auto* result = scan->resultView();
        QVERIFY(result->isVisible());
        QCOMPARE(result->counts()->text(), QString("找到 3 张,保存 %1 张").arg(saved));
        QVERIFY(result->headline()->text() != "扫描完成");
        QCOMPARE(result->notSavedList()->count(), 3 - saved);
        QVERIFY2(result->notSavedList()->item(0)->text().endsWith(": " + reason),
                 qPrintable(result->notSavedList()->item(0)->text()));
        // The photo not saved is marked in the grid; a saved one opens larger.
        QListWidgetItem* marked = nullptr;
        QListWidgetItem* photo = nullptr;
        for (int k = 0; k < grid->count(); ++k)
            (CPhotoGrid::pathOf(grid->item(k)).isEmpty() ? marked : photo) = grid->item(k);
        QVERIFY(marked && photo);
        QVERIFY(marked->toolTip().endsWith(reason));
        emit grid->itemClicked(photo);
        QCOMPARE(prompts.dialogsShown, QStringList{"photoViewer: " + photo->text()});

        QVERIFY(result->thoroughButton()->isVisible());
        result->thoroughButton()->click();
        QPointer<CScanDig> thorough = dialog->scanDialog();
        QVERIFY(thorough && thorough != scan);
        QVERIFY(thorough->thoroughChosen());
        QCOMPARE(thorough->source().path, image);
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, 30000);
        // After a thorough sweep that found photos, no suggestion.
        QVERIFY(!thorough->resultView()->thoroughButton()->isVisible());
        delete thorough.data();
    }

    // The grid fills while the sweep goes on: on a FAT32 card whose photos
    // were copied on and deleted with mtools, the photos before the place
    // the sweep is held at are in the grid, with their thumbnails and the
    // count, before the sweep goes past it.
    void gridFillsDuringTheSweep() {
        if (!CDiskImageMaker::haveTool("mkfs.vfat") || !CDiskImageMaker::haveTool("mcopy"))
            QSKIP("mkfs.vfat or mtools is not installed");
        const std::string image = output->file("card.img");
        const std::string q = CDiskImageMaker::quote(image);
        QVERIFY(CDiskImageMaker::run("truncate -s 64M " + q + " && mkfs.vfat -F 32 " + q));
        const int kPhotos = 5;
        for (int k = 0; k < kPhotos; ++k) {
            const std::string photo = output->file("P" + std::to_string(k) + ".JPG");
            CTempDir::writeFile(
                photo, CJpegMaker::make(CJpegMaker::Kind::Exif, 320, 240, uint32_t(30 + k)));
            QVERIFY(CDiskImageMaker::run("mcopy -i " + q + " " + CDiskImageMaker::quote(photo) +
                                         " ::/ && mdel -i " + q + " ::/P" + std::to_string(k) +
                                         ".JPG"));
        }
        auto gated = std::make_shared<CCardInReader>(CFileDevice::open(image), uint64_t(40) << 20);
        // Let go however the test ends, so that the scan can end.
        const std::shared_ptr<void> letGo(nullptr, [gated](void*) { gated->letGo(); });
        CTempDir recovered;
        auto* scan =
            new CScanDig(dialog.get(), {image, "card.img", true}, recovered.path(), &prompts, {},
                         [gated](const tagScanSource&, const std::atomic<bool>&) { return gated; });
        QSignalSpy ended(scan, &CScanDig::resultShown);
        scan->OnInitDialog();
        scan->show();
        CPhotoGrid* grid = scan->photoGrid();
        QTRY_COMPARE_WITH_TIMEOUT(grid->savedTiles(), kPhotos, 20000);
        QTRY_COMPARE(grid->thumbnailsShown(), kPhotos);
        QVERIFY(gated->held.load());
        QVERIFY(!scan->workerFinished());
        QCOMPARE(ended.count(), 0);
        QCOMPARE(scan->findChild<QGroupBox*>("gridGroup")->title(),
                 QString("找回的照片(%1张)").arg(kPhotos));
        gated->letGo();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
        QCOMPARE(grid->savedTiles(), kPhotos);
        delete scan;
    }

    // The result suggests the thorough mode in one sentence, with its
    // button: after a default sweep, and saying so when nothing was found.
    void resultSuggestsTheThoroughMode_data() {
        QTest::addColumn<uint32_t>("found");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QString>("sentence");
        QTest::addRow("nothing found")
            << 0u << true << "没有找到照片。深度扫描会检查每个字节,可能找回更多照片,但比较慢。";
        QTest::addRow("photos found")
            << 3u << true << "深度扫描会检查每个字节,可能找回更多照片,但比较慢。";
        QTest::addRow("not offered") << 3u << false << QString();
    }
    void resultSuggestsTheThoroughMode() {
        QFETCH(uint32_t, found);
        QFETCH(bool, offered);
        QFETCH(QString, sentence);
        CResultView view;
        CScanFrontEnd::tagResult result;
        result.found = result.saved = found;
        result.sweptWhole = result.complete = true;
        view.showResult(result, "", {}, {}, offered);
        view.show();
        auto* suggestion = view.findChild<QLabel*>("suggestionLabel");
        QCOMPARE(suggestion->isVisible(), offered);
        QCOMPARE(view.thoroughButton()->isVisible(), offered);
        if (offered)
            QCOMPARE(suggestion->text(), sentence);
        QCOMPARE(view.headline()->text(), QString("扫描完成"));
        QCOMPARE(view.counts()->text(), QString("找到 %1 张,保存 %1 张").arg(found));
    }

    // A thumbnail is the photo's own Exif thumbnail where it has one, else
    // the photo decoded at a reduced scale (1/8 where that still fills a
    // tile); bytes that are no JPEG give none.
    void thumbnailsComeFromExifElseAReducedDecode() {
        const auto small = CJpegMaker::make(CJpegMaker::Kind::Jfif, 48, 32, 5);
        CJpegMaker::tagStyle style;
        style.segments.push_back({0xE1, CJpegMaker::exifWithThumbnail(small, 64)});
        const auto withThumbnail = CJpegMaker::make(CJpegMaker::Kind::Dqt, 1024, 768, 6, 85, style);
        const auto plain = CJpegMaker::make(CJpegMaker::Kind::Jfif, 1024, 768, 7);
        auto bytes = [](const std::vector<unsigned char>& v) {
            return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
        };
        QCOMPARE(CThumbnailMaker::decode(bytes(withThumbnail), 96, true).size(), QSize(48, 32));
        QCOMPARE(CThumbnailMaker::decode(bytes(withThumbnail), 96, false).size(), QSize(128, 96));
        QCOMPARE(CThumbnailMaker::decode(bytes(plain), 96, true).size(), QSize(128, 96));
        QCOMPARE(CThumbnailMaker::decode(bytes(plain), 300, true).size(), QSize(512, 384));
        QVERIFY(CThumbnailMaker::decode(bytes(plain).left(600), 96, true).isNull() ||
                CThumbnailMaker::decode(bytes(plain).left(600), 96, true).width() == 128);
        QVERIFY(CThumbnailMaker::decode(QByteArray(4096, 'x'), 96, true).isNull());
    }

    // No after photos were found: the sweep stops and nothing more is
    // written; the photo written while sweeping stays, and a box over the
    // main dialog says so.
    void abandonedScanKeepsWhatWasWritten() {
        std::map<uint32_t, std::vector<unsigned char>> photos;
        auto device = std::make_shared<CSlowDevice>(diskWithPhotos(1000, {64u}, photos),
                                                    kSectorSize, uint64_t(200000) * kSectorSize);
        CTempDir recovered;
        auto* scan = new CScanDig(
            dialog.get(), {"slow", "slow", true}, recovered.path(), &prompts, {},
            [device](const tagScanSource&, const std::atomic<bool>&) { return device; });
        scan->OnInitDialog();
        scan->show();
        QTRY_VERIFY(scan->foundCount.load() == 1);
        prompts.answer = Answer::No;
        scan->OnBnClickedCancel();
        QVERIFY(dialog->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(scan->workerFinished(), 20000);
        QTRY_COMPARE(prompts.messages.size(), 1);
        QCOMPARE(prompts.captions, QStringList{"扫描终止"});
        QCOMPARE(prompts.messages.first(),
                 QString("扫描已放弃。扫描时已保存的1个文件留在输出文件夹中,"
                         "找到的另外0个文件没有保存。"));
        QCOMPARE(CTempDir::readFile(recovered.file(std::to_string(64 + 1982) + ".jpg")),
                 photos[64]);
        QCOMPARE(CTempDir::contentsOf(recovered.path()).size(), size_t(1));
        delete scan;
    }

    void thoroughChoiceReachesTheScan() {
        // The check boxes: off at first; partial files only go with the thorough mode.
        auto* thorough = dialog->findChild<QCheckBox*>("thoroughCheck");
        auto* keep = dialog->findChild<QCheckBox*>("keepPartialCheck");
        QVERIFY(thorough && keep);
        QCOMPARE(thorough->text(), QString("深度扫描(较慢,找回更多照片)"));
        QVERIFY(!thorough->isChecked());
        QVERIFY(!thorough->toolTip().isEmpty());
        QVERIFY(!keep->isEnabled());
        thorough->setChecked(true);
        QVERIFY(keep->isEnabled());
        thorough->setChecked(false);
        QVERIFY(!keep->isEnabled());

        // A photo with older data behind its end marker in its last sector:
        // only the thorough mode recovers it.
        std::vector<unsigned char> disk(size_t(2000) * kSectorSize, 0);
        const auto photo = CJpegMaker::make(CJpegMaker::Kind::Jfif, 96, 64, 21);
        const size_t at = size_t(64) * kSectorSize;
        std::copy(photo.begin(), photo.end(), disk.begin() + long(at));
        std::fill(disk.begin() + long(at + photo.size()),
                  disk.begin() + long(at + photo.size() + 2 * kSectorSize), 0x11);
        CTempDir source;
        CTempDir::writeFile(source.file("card.img"), disk);
        for (bool deep : {false, true}) {
            CTempDir recovered;
            auto device = CFileDevice::open(source.file("card.img"));
            auto* scan = new CScanDig(
                dialog.get(), {"card", "card", true}, recovered.path(), &prompts, {},
                [device](const tagScanSource&, const std::atomic<bool>&) { return device; });
            scan->setThorough(deep, false);
            QSignalSpy ended(scan, &CScanDig::resultShown);
            scan->OnInitDialog();
            scan->show();
            QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
            const std::string name = recovered.file(std::to_string(64 + 1982) + ".jpg");
            QCOMPARE(std::filesystem::exists(name) && CTempDir::readFile(name) == photo, deep);
            delete scan;
        }
    }

    void runAsRootForSomeoneElseHandsOverOnlyItsOwnFiles() {
        if (::geteuid() != 0)
            QSKIP("needs root");
        std::vector<unsigned char> disk(size_t(2000) * kSectorSize, 0);
        const auto photo = CJpegMaker::make(CJpegMaker::Kind::Jfif, 96, 64, 22);
        std::copy(photo.begin(), photo.end(), disk.begin() + long(64 * kSectorSize));
        CTempDir source;
        CTempDir::writeFile(source.file("card.img"), disk);
        CTempDir recovered;
        // A file of another run, written by root just now: not this scan's.
        CTempDir::writeFile(recovered.file("7.jpg"), {1, 2, 3});

        qputenv("PKEXEC_UID", "65534");
        auto device = CFileDevice::open(source.file("card.img"));
        auto* scan = new CScanDig(
            dialog.get(), {"card", "card", true}, recovered.path(), &prompts, {},
            [device](const tagScanSource&, const std::atomic<bool>&) { return device; });
        QSignalSpy ended(scan, &CScanDig::resultShown);
        scan->OnInitDialog();
        scan->show();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
        qunsetenv("PKEXEC_UID");
        delete scan;
        auto owner = [&](const std::string& name) {
            struct stat st {};
            return ::lstat(recovered.file(name).c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
        };
        QCOMPARE(owner(std::to_string(64 + 1982) + ".jpg"), uid_t(65534));
        QCOMPARE(owner("report.xml"), uid_t(65534));
        QCOMPARE(owner("7.jpg"), uid_t(0));
    }

    void updatesFromWorkerEndAtLatestState() {
        auto* scan = new CScanDig(dialog.get(), tagScanSource{"held", "held", true}, output->path(),
                                  &prompts, {}, holdUntilAbandoned);
        scan->OnInitDialog();
        scan->show();
        // A sweep of more clusters than the bar's int holds, reported fast.
        QThread* worker = QThread::create([scan] {
            scan->sweepStarted({0xFFFFFFFFu, 1, 512, 0});
            scan->setProgressRange(0xFFFFFFFFu);
            for (uint32_t i = 0; i <= 1000; ++i) {
                scan->setProgressPos(i * 0x200000u);
                scan->showLabelText(CScanDig::kSweptLabel, "已扫描:" + std::to_string(i));
            }
            scan->setCaption("正在搜索sdb1盘文件");
        });
        worker->start();
        worker->wait();
        delete worker;
        // The label is said from the position reported, not from the text.
        QTRY_COMPARE(labelText(scan, "sweptLabel"), QString("已扫描:2097152000个扇区"));
        QTRY_COMPARE(scan->windowTitle(), QString("正在搜索sdb1盘文件"));
        auto* bar = scan->findChild<QProgressBar*>("progressBar");
        QCOMPARE(bar->minimum(), 0);
        QVERIFY(bar->maximum() > 0);
        const double share = double(bar->value()) / bar->maximum();
        QVERIFY2(share > 0.48 && share < 0.50, qPrintable(QString::number(share)));
        // Sizes in GB next to the specified labels; no time left in the first seconds.
        const QString details = labelText(scan, "detailsLabel");
        QVERIFY2(details.startsWith("已扫描 1073.74 GB / 共 2199.02 GB "), qPrintable(details));
        QVERIFY2(details.contains(QRegularExpression("MB/s    已用时 0:0\\d    剩余 --:--$")),
                 qPrintable(details));
        delete scan;
    }

    // A sweep taken up half way: the pace and the time left count only what
    // this run sweeps, on a clock the test moves.
    void timeLeftAfterAResumeCountsThisRunOnly() {
        auto* scan = new CScanDig(dialog.get(), tagScanSource{"held", "held", true}, output->path(),
                                  &prompts, {}, holdUntilAbandoned);
        auto seconds = std::make_shared<std::atomic<int>>(0);
        const auto zero = CProgressMeter::Clock::now();
        scan->setClock([seconds, zero] { return zero + std::chrono::seconds(seconds->load()); });
        scan->OnInitDialog();
        scan->show();
        // 1000 clusters of 1 MB, half swept before; 10 MB a second now.
        QThread* worker = QThread::create([scan, seconds] {
            scan->sweepStarted({1000, 1, 1000000, 7});
            scan->setProgressRange(1000);
            scan->setProgressStart(500);
            for (int s = 1; s <= 10; ++s) {
                seconds->store(s);
                scan->setProgressPos(500 + 10 * uint64_t(s));
            }
        });
        worker->start();
        worker->wait();
        delete worker;
        QTRY_COMPARE(
            labelText(scan, "detailsLabel"),
            QString("已扫描 0.60 GB / 共 1.00 GB    10.0 MB/s    已用时 0:10    剩余 0:40"));
        delete scan;
    }

    // A stop between two progress reports: the labels end where the summary
    // says the sweep stopped, with the same figure.
    void stoppedSweepLabelsAgreeWithTheSummary() {
        auto* scan = new CScanDig(dialog.get(), tagScanSource{"held", "held", true}, output->path(),
                                  &prompts, {}, holdUntilAbandoned);
        scan->OnInitDialog();
        scan->show();
        QThread* worker = QThread::create([scan] {
            scan->sweepStarted({3000, 1, 512, 0});
            scan->setProgressRange(3000);
            scan->setProgressPos(1000);
            scan->showLabelText(CScanDig::kSweptLabel, "");
            scan->showLabelText(CScanDig::kPercentLabel, "");
            CScanFrontEnd::tagResult stopped;
            stopped.sweptSectors = 1234;
            stopped.totalSectors = 3000;
            stopped.sweptPercent = 41.135;
            scan->scanFinished(stopped);
        });
        worker->start();
        worker->wait();
        delete worker;
        QTRY_COMPARE(labelText(scan, "percentLabel"), QString("41.13%"));
        QCOMPARE(labelText(scan, "sweptLabel"), QString("已扫描:1234个扇区"));
        CScanFrontEnd::tagResult same;
        same.sweptSectors = 1234;
        same.totalSectors = 3000;
        same.sweptPercent = 41.135;
        QVERIFY(CScanText::summary(same).contains("(41.13%)"));
        delete scan;
    }

    void wholeScanFromStartToSummary() {
        const std::string image = output->file("card.img");
        const auto photos = writeImage(image, 12000);
        CTempDir recovered;

        // No disk is there: the image file is chosen through the list's last entry.
        CDriveCombo* combo = dialog->driveCombo();
        QCOMPARE(combo->currentIndex(), -1);
        prompts.imageToPick = QString::fromStdString(image);
        emit combo->activated(combo->count() - 1);
        QVERIFY(dialog->selectedSource().imageFile);

        // First a scan that is abandoned; then the image.
        dialog->setSourceOpener(holdUntilAbandoned);
        dialog->outputEdit()->setText(QString::fromStdString(recovered.path()));
        dialog->OnBnClickedStartScan();
        QPointer<CScanDig> first = dialog->scanDialog();
        QVERIFY(first);
        QVERIFY(!dialog->isVisible());
        first->OnBnClickedCancel();
        QVERIFY(dialog->isVisible());

        dialog->setSourceOpener({});
        QSignalSpy ended(dialog.get(), &CValloraDlg::scanResultShown);
        QPointer<CScanDig> scan;
        // The summary holds the worker until it is closed.
        bool heldDuringSummary = false;
        prompts.whileMessageShown = [&] {
            QTest::qWait(300);
            heldDuringSummary =
                !scan->workerFinished() && ended.count() == 0 && prompts.openedFolders.isEmpty();
        };
        dialog->OnBnClickedStartScan();
        scan = dialog->scanDialog();
        QVERIFY(scan && scan != first);
        QTRY_VERIFY(!first); // the abandoned scan's dialog is gone

        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
        QVERIFY(heldDuringSummary);
        QCOMPARE(prompts.captions, QStringList{"扫描完成"});
        QVERIFY2(
            prompts.messages.first().contains(QRegularExpression("^用时\\d+秒,成功恢复3个文件$")),
            qPrintable(prompts.messages.first()));
        // The result stays: no folder opened, the main dialog still hidden.
        QVERIFY(prompts.openedFolders.isEmpty());
        QCOMPARE(labelText(scan, "totalLabel"), QString("搜索完成,文件恢复中..."));
        QCOMPARE(labelText(scan, "sweptLabel"), QString("成功恢复3个文件"));
        QCOMPARE(labelText(scan, "percentLabel"), QString("100%"));
        QCOMPARE(labelText(scan, "foundLabel"), QString("找到3个文件"));
        QVERIFY(labelText(scan, "detailsLabel").contains(" GB / 共 0.01 GB "));
        QVERIFY(!dialog->isVisible());
        QVERIFY(scan->isVisible());
        QCOMPARE(scan->windowTitle(), QString("扫描完成"));
        scan->findChild<QPushButton*>("openFolderButton")->click();
        QCOMPARE(prompts.openedFolders, QStringList{QString::fromStdString(recovered.path())});
        QSignalSpy programEnd(dialog.get(), &CValloraDlg::programEndRequested);
        QTest::keyClick(scan, Qt::Key_Escape); // leaves the result standing
        QVERIFY(scan->isVisible());
        QCOMPARE(programEnd.count(), 0);
        scan->findChild<QPushButton*>("otherDriveButton")->click();
        QVERIFY(dialog->isVisible());
        QVERIFY(!scan->isVisible());
        QCOMPARE(programEnd.count(), 0);

        for (const auto& [sector, bytes] : photos) {
            const std::string name = recovered.file(std::to_string(sector + 1982) + ".jpg");
            QVERIFY2(CTempDir::readFile(name) == bytes, name.c_str());
        }
    }

    // Scans started and abandoned one after another leave the main window
    // where it was and as large as it was, and each scan window opens at the
    // same place and size.
    void abandonedScansLeaveTheWindowsInPlace() {
        const std::string image = output->file("card.img");
        CTempDir::writeFile(image, std::vector<unsigned char>(4096));
        prompts.imageToPick = QString::fromStdString(image);
        CDriveCombo* combo = dialog->driveCombo();
        emit combo->activated(combo->count() - 1);
        dialog->outputEdit()->setText(QString::fromStdString(output->path()));
        dialog->setSourceOpener(holdUntilAbandoned);
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        // Moved by the person, through the window system.
        dialog->windowHandle()->setFramePosition(QPoint(120, 90));
        QTRY_COMPARE(dialog->frameGeometry().topLeft(), QPoint(120, 90));
        QTest::qWait(200);
        const QRect mainPlace = dialog->geometry();
        const QRect mainFrame = dialog->frameGeometry();
        QRect scanPlace;
        for (int round = 0; round < 4; ++round) {
            dialog->OnBnClickedStartScan();
            QPointer<CScanDig> scan = dialog->scanDialog();
            QVERIFY(scan);
            QVERIFY(QTest::qWaitForWindowExposed(scan));
            QTest::qWait(200);
            if (round == 0)
                scanPlace = scan->geometry();
            QCOMPARE(scan->geometry(), scanPlace);
            scan->OnBnClickedCancel();
            QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
            QTest::qWait(200);
            QCOMPARE(dialog->geometry(), mainPlace);
            QCOMPARE(dialog->frameGeometry(), mainFrame);
        }
    }

    // The scan window cannot be made so small that its labels are cut.
    void scanWindowKeepsRoomForItsLabels() {
        auto* scan = new CScanDig(dialog.get(), tagScanSource{"held", "held", true}, output->path(),
                                  &prompts, {}, holdUntilAbandoned);
        scan->OnInitDialog();
        scan->show();
        QThread* worker = QThread::create([scan] {
            scan->sweepStarted({3907029168u, 1, 512, 0});
            scan->setProgressRange(3907029168u);
            scan->setProgressPos(1953514584u);
            for (int id : {CScanDig::kTotalLabel, CScanDig::kSweptLabel, CScanDig::kPercentLabel,
                           CScanDig::kFoundLabel})
                scan->showLabelText(id, "");
            scan->publishFoundCount(123456);
        });
        worker->start();
        worker->wait();
        delete worker;
        QTRY_COMPARE(labelText(scan, "totalLabel"), QString("总扇区:3907029168"));
        for (const QSize& tried : {QSize(1, 1), QSize(200, 120), scan->minimumSize()}) {
            scan->resize(tried);
            QTest::qWait(20);
            for (QLabel* label : scan->findChildren<QLabel*>()) {
                if (!label->isVisible() || label->text().isEmpty())
                    continue;
                QVERIFY2(label->width() >= label->sizeHint().width(),
                         qPrintable(QString("%1: %2 < %3")
                                        .arg(label->text())
                                        .arg(label->width())
                                        .arg(label->sizeHint().width())));
            }
        }
        delete scan;
    }

private:
    // After a question asked before the sweep: Yes sweeps to the summary and
    // writes the photo at sector; No brings the main dialog back with
    // nothing written.
    void checkAnswerBeforeTheSweep(Answer answer, CScanDig* scan, QSignalSpy& ended,
                                   const CTempDir& recovered, uint32_t sector,
                                   const std::vector<unsigned char>& photo) {
        if (answer == Answer::Yes) {
            QTRY_COMPARE(ended.count(), 1);
            QCOMPARE(CTempDir::readFile(recovered.file(std::to_string(sector + 1982) + ".jpg")),
                     photo);
        } else {
            QVERIFY(prompts.messages.isEmpty());
            QVERIFY(dialog->isVisible());
            QVERIFY(!scan->isVisible());
            QVERIFY(CTempDir::contentsOf(recovered.path()).empty());
        }
    }

    std::unique_ptr<CTempDir> machine;
    std::unique_ptr<CTempDir> output;
    CFakePrompts prompts;
    std::unique_ptr<CValloraDlg> dialog;
};

QTEST_MAIN(TestAppScan)
#include "AppScanTest.moc"
