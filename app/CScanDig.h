#pragma once

#include "scan/CProgressMeter.h"
#include "scan/CScanFrontEnd.h"
#include "volume/COpenFailureText.h"
#include "volume/tagSweepWarning.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CDevice;
class COutputFolder;
class CPhotoGrid;
class CResultView;
class CScanWorker;
class CUserPrompts;
class CValloraDlg;
class QLabel;
class QGroupBox;
namespace Ui {
class CScanDig;
}

// What a scan reads: a block device or a disk image file.
struct tagScanSource {
    std::string path; // empty: nothing was selected
    std::string name; // shown in the caption: "sdb1", "card.img"
    bool imageFile = false;
};

// The progress window of one scan. It runs the scan worker and is the scan
// engine's front end: every call the engine makes on the worker's thread is
// carried out on the UI thread. Label and progress updates are coalesced so
// the worker never waits for the screen; only the summary and the questions
// hold the worker until the user has answered.
class CScanDig : public QDialog, public CScanFrontEnd {
    Q_OBJECT
public:
    // Opens the source read-only; throws CDeviceOpenError. stop is set when
    // the scan is abandoned meanwhile (a password prompt then ends).
    using OpenFunction = std::function<std::shared_ptr<CDevice>(const tagScanSource& source,
                                                                const std::atomic<bool>& stop)>;

    CScanDig(CValloraDlg* mainDialog, tagScanSource source, std::string outputFolder,
             CUserPrompts* prompts, std::shared_future<void> previousWorker = {},
             OpenFunction opener = {});
    ~CScanDig() override;

    // The checked output folder; the recovered files are written through it.
    void setOutputFolder(std::shared_ptr<const COutputFolder> checked) {
        checkedFolder = std::move(checked);
    }
    const COutputFolder* outputFolderChecked() const { return checkedFolder.get(); }
    // The carving mode the main dialog's check boxes chose.
    void setThorough(bool thorough, bool keepPartialFiles) {
        thoroughMode = thorough;
        keepPartial = keepPartialFiles;
    }
    bool thoroughChosen() const { return thoroughMode; }
    bool keepPartialChosen() const { return keepPartial; }
    // The image file the source is copied into before the sweep, which then
    // reads the copy; "" to sweep the source itself.
    void setImageFile(std::string path) { imagePath = std::move(path); }
    const std::string& imageFileChosen() const { return imagePath; }

    // Whether scans made from now on show the photos as they come back (on
    // unless turned off, for measuring what the grid costs the sweep).
    static void showPhotosInNewScans(bool on);
    // The clock the pace and the time left are measured by (tests set one).
    using Clock = std::function<CProgressMeter::Clock::time_point()>;
    void setClock(Clock clock) { now = std::move(clock); }

    // The opener the program uses: udisks2 or pkexec where rights are missing.
    static OpenFunction defaultOpener();

    // Window initialisation: stop request 0, the worker started.
    void OnInitDialog();
    // The worker's end, for the scan that follows to wait on.
    std::shared_future<void> workerDone() const { return done; }
    bool workerFinished() const { return finished; }
    // The main dialog has replaced this scan: nothing more reaches the
    // screen, a waiting worker is let go, and the object deletes itself
    // once its worker has ended.
    void retire();

    // From the worker's thread: the caption.
    void setCaption(const QString& text);
    // From the worker's thread: the scan cannot start. A box says why, then
    // the main dialog comes back.
    void showFailure(const QString& lead, const std::string& reason);
    // The same with what the person can do, and the engine's line last.
    void showFailure(const QString& lead, const QString& advice, const std::string& detail);
    // From the worker's thread: the chosen file system cannot be read; asks
    // whether to sweep every sector instead. Waits for the answer; after No
    // the main dialog is back.
    bool offerRawSweep(const QString& lead, const COpenFailureText::tagFailure& failure);
    // From the worker's thread: what the person should know before this
    // sweep (a fallback to sweeping every sector, geometry that does not fit
    // the volume); asks whether to start anyway. After No the main dialog is
    // back.
    bool confirmSweepWarnings(const std::vector<tagSweepWarning>& warnings);
    // From the worker's thread: the output folder holds an interrupted sweep
    // of this source, percent swept, pending images found and not written,
    // written images written; asks whether to take it up. True for Yes;
    // after No a new sweep starts from the beginning.
    bool offerResume(double percent, uint32_t pending, uint32_t written);
    // The same when the thorough mode was chosen, which cannot take up a
    // sweep: True for Yes, and this scan becomes the default sweep taken
    // up; after No the thorough sweep starts from the beginning and the
    // interrupted sweep stays in the folder for later.
    bool offerResumeInsteadOfThorough(double percent, uint32_t pending, uint32_t written);
    // From the worker's thread: this scan takes up an interrupted thorough
    // sweep, which goes on thoroughly with its own choice of partial files.
    void takeUpThoroughSweep(bool keepPartialFiles);
    // From the worker's thread: an abandoned scan that had written files
    // while sweeping says that they stay in the output folder.
    void showAbandonedWithFilesSaved(uint32_t saved, uint32_t found);
    // Set when the scan is abandoned: ends a password prompt in progress.
    const std::atomic<bool>& abandonFlag() const { return abandoned; }
    const tagScanSource& source() const { return scanSource; }
    const OpenFunction& opener() const { return openSource; }
    // True while the stop question is open: the sweep waits before its next run.
    bool sweepPaused() const { return paused.load(); }

    // CScanFrontEnd, called on the worker's thread.
    void showLabelText(int controlId, const std::string& text) override;
    void setProgressRange(uint64_t maximum) override;
    void setProgressPos(uint64_t position) override;
    void setProgressStart(uint64_t position) override;
    // Waits while the stop question is open.
    StopRequest stopRequest() override;
    void publishFoundCount(uint32_t count) override;
    void publishSavedCount(uint32_t count) override;
    void sweepStarted(const tagSweep& sweep) override;
    void writingStarted() override;
    void photoWritten(const tagPhoto& photo) override;
    void photoNotWritten(const tagPhoto& photo, NotWritten why, const std::string& detail) override;
    void unreadableRange(uint64_t firstSector, uint64_t lastSector) override;
    void scanFinished(const tagResult& result) override;
    void showSummary(const std::string& text, const std::string& caption) override;
    void showMainDialog() override;
    std::string outputFolder() override { return folder; }
    void openOutputFolder() override;
    void closeScanDialog() override;
    void endProgram() override;

    std::atomic<uint32_t> foundCount{0};

    // The grid of photos and the result view (shown once the scan is over).
    CPhotoGrid* photoGrid() const { return grid; }
    CResultView* resultView() const { return result; }
    bool resultShowing() const { return resultShown_; }

signals:
    // The person closed the result: the program should end.
    void programEndRequested();
    // The scan is over and its result is shown in this window.
    void resultShown();
    // The result's button: the same drive and folder in the thorough mode.
    void thoroughScanRequested();
    void workerEnded();

public slots:
    void OnBnClickedCancel();
    // Escape: asks as Cancel does while a scan runs.
    void reject() override;

protected:
    // The close box: asks as Cancel does while a scan runs.
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onWorkerFinished();
    void flushPending();
    void applyPending();
    void showDetails();

private:
    // Asks a Yes/No question before the sweep; No abandons the scan and
    // brings the main dialog back. True to go on.
    bool askToGoOn(const QString& text, const QString& caption);
    // A Yes/No question before the sweep, held until answered; with
    // noAbandons No abandons the scan. True for Yes.
    bool askBeforeTheSweep(const QString& text, const QString& caption, bool noAbandons);
    bool scanRunning() const;
    // What the resume offers say of the interrupted sweep.
    static QString interruptedSweepText(double percent, uint32_t pending, uint32_t written);
    // The output folder keeps a resume file: a sweep there can be taken up.
    bool resumeFileKept() const;
    // The summary's line on files found and not saved; "" when all were.
    QString notSavedText() const;
    // The labels from the latest counts and positions.
    void showLabels();
    void showPhotoCount();
    void showResultView();
    void showPhotoLarger(const QString& path);
    void abandon();
    void pauseSweep(bool pause);
    void post(std::function<void()> call);
    // Runs call on the UI thread and waits until it has run (or the scan
    // was replaced, when it is skipped).
    void runAndWait(std::function<void()> call);
    void releaseWaits();
    void queueFlush();
    void deleteWhenIdle();

    std::unique_ptr<Ui::CScanDig> ui;
    CValloraDlg* mainDialog;
    CPhotoGrid* grid = nullptr;
    QGroupBox* gridGroup = nullptr;
    CResultView* result = nullptr;
    bool resultShown_ = false;
    bool photosShown = true;
    tagScanSource scanSource;
    std::string folder;
    CUserPrompts* prompts;
    OpenFunction openSource;
    std::shared_ptr<const COutputFolder> checkedFolder;
    bool thoroughMode = false;
    bool keepPartial = false;
    std::string imagePath;
    std::shared_future<void> previous;
    std::promise<void> donePromise;
    std::shared_future<void> done;
    std::unique_ptr<CScanWorker> workerThread;

    std::atomic<StopRequest> stopValue{StopRequest::Running};
    std::atomic<bool> abandoned{false};
    std::atomic<bool> retired{false};
    bool finished = false;
    bool deletePending = false;
    bool scanOver = false; // summary shown, or the scan failed: closing just closes
    int openBoxes = 0;

    // The stop question's pause.
    std::atomic<bool> paused{false};
    std::mutex pauseLock;
    std::condition_variable pauseWake;

    // Latest texts and progress not yet shown, under pendingLock.
    std::mutex pendingLock;
    std::map<int, std::string> pendingTexts;
    std::optional<QString> pendingCaption;
    std::optional<uint64_t> pendingRange;
    std::optional<uint64_t> pendingPos;
    std::atomic<bool> flushQueued{false};
    // The sweep's size, pace and time, under pendingLock.
    CProgressMeter meter;
    Clock now = [] { return CProgressMeter::Clock::now(); };
    // What the labels show, from the engine's reports, under pendingLock.
    enum class Phase { Preparing, Sweeping, Writing };
    Phase phase = Phase::Preparing;
    tagSweep sweepShape;
    uint64_t sweptCluster = 0;
    uint64_t writingTotal = 0;
    uint64_t writingHandled = 0;
    uint32_t foundNow = 0;
    uint32_t savedNow = 0;
    // The phase each label was last set in (by the engine's showLabelText).
    std::map<int, Phase> labelPhase;
    // Photos written or not since the screen was last brought up to date.
    struct tagPendingPhoto {
        uint32_t number;
        QString name;
        bool saved;
        NotWritten why;
        QString detail;
    };
    std::vector<tagPendingPhoto> pendingPhotos;
    // Under pendingLock: what the result view shows.
    std::optional<tagResult> finalResult;
    std::vector<std::pair<uint64_t, uint64_t>> unreadableSeen;
    struct tagNotSavedSeen {
        QString name;
        NotWritten why;
        QString detail;
    };
    std::vector<tagNotSavedSeen> notSavedSeen;
    uint32_t savedPhotos = 0; // tiles of saved photos added, for the count
    // The screen is brought up to date at most every kFlushIntervalMs.
    static constexpr int kFlushIntervalMs = 40;
    QElapsedTimer lastFlush;
    QTimer flushTimer;
    QTimer detailsTimer;   // the time shown moves on between progress reports
    int progressShift = 0; // the bar holds int: large counts are scaled down

    // Boxes the worker waits on.
    struct tagWait {
        std::mutex lock;
        std::condition_variable wake;
        bool done = false;
    };
    std::shared_ptr<tagWait> currentWait;
    std::mutex waitLock;
    bool waitsReleased = false;

    std::map<int, QLabel*> labels;
};
