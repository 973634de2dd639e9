/*
 * Runs one scan in its own window: OnInitDialog starts a CScanWorker thread, which reports back
 * through this object's front-end methods. Those reports land in pending fields under pendingLock
 * and are applied on the window's thread by a throttled, coalesced flush, while questions and
 * boxes go through runAndWait, which holds the worker until the window's thread has answered.
 * Cancel, close and Escape pause the sweep, ask, and set stopValue, which the worker reads through
 * stopRequest. After the summary the result view replaces the progress, and deletion waits until
 * the worker has ended and no box is open.
 */
#include "app/CScanDig.h"

#include "app/CPhotoGrid.h"
#include "app/CReasonText.h"
#include "app/CResultView.h"
#include "app/CScanText.h"
#include "app/CScanWorker.h"
#include "app/CThumbnailMaker.h"
#include "app/CUserPrompts.h"
#include "app/CValloraDlg.h"
#include "output/CResumeFile.h"
#include "platform/CFileDevice.h"
#include "platform/CImageContainer.h"
#include "platform/COutputFolder.h"
#include "privilege/CDeviceOpener.h"
#include "ui_CScanDig.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The details line refreshes every second during the sweep, even when no new position arrives.
const int kDetailsIntervalMs = 1000;
// Shared by every scan window. Each window reads it once when built, so a change reaches only
// scans built later.
std::atomic<bool> photosInNewScans{true};

} // namespace

CScanDig::CScanDig(CValloraDlg* mainDialog, tagScanSource source, std::string outputFolder,
                   CUserPrompts* prompts, std::shared_future<void> previousWorker,
                   OpenFunction opener)
    : QDialog(mainDialog), ui(std::make_unique<Ui::CScanDig>()), mainDialog(mainDialog),
      scanSource(std::move(source)), folder(std::move(outputFolder)), prompts(prompts),
      openSource(opener ? std::move(opener) : defaultOpener()), previous(std::move(previousWorker)),
      done(donePromise.get_future().share()) {
    photosShown = photosInNewScans.load();
    ui->setupUi(this);
    // A window of its own with a taskbar entry, not kept above the others.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The photos as they come back, under the progress; the result view
    // takes the place of the progress once the scan is over.
    gridGroup = new QGroupBox(this);
    gridGroup->setObjectName(QStringLiteral("gridGroup"));
    auto* gridLayout = new QVBoxLayout(gridGroup);
    grid = new CPhotoGrid(gridGroup);
    grid->setMinimumHeight(CThumbnailMaker::kSide + 40); // one row: it fits a screen of 400 at 2x
    gridLayout->addWidget(grid);
    // Index 1 with stretch 1 gives the grid the spare height; the result view, inserted at 0
    // afterwards, sits above everything.
    ui->mainLayout->insertWidget(1, gridGroup, 1);
    result = new CResultView(this);
    result->hide();
    ui->mainLayout->insertWidget(0, result);
    connect(grid, &CPhotoGrid::photoChosen, this, &CScanDig::showPhotoLarger);
    connect(result, &CResultView::openFolderClicked, this, [this] {
        this->prompts->openFolder(QFile::decodeName(QByteArray::fromStdString(folder)));
    });
    connect(result, &CResultView::otherDriveClicked, this, [this] {
        // mainDialog may be absent, and the scan window then just hides.
        if (this->mainDialog)
            this->mainDialog->showNormal();
        hide();
    });
    connect(result, &CResultView::thoroughClicked, this, &CScanDig::thoroughScanRequested);
    // Titles the grid with a count of 0 before any photo arrives.
    showPhotoCount();
    // Never larger than the screen (a small one, or one scaled up).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        resize(QSize(640, 560).boundedTo(screen->availableSize()));
    // showLabels only ever fills these four ids, so labels.at there always finds its label.
    labels = {{kSweptLabel, ui->sweptLabel},
              {kTotalLabel, ui->totalLabel},
              {kPercentLabel, ui->percentLabel},
              {kFoundLabel, ui->foundLabel}};
    connect(ui->cancelButton, &QPushButton::clicked, this, &CScanDig::OnBnClickedCancel);
    // Single-shot: each time a flush is held back, the timer is started for the time remaining.
    flushTimer.setSingleShot(true);
    connect(&flushTimer, &QTimer::timeout, this, &CScanDig::applyPending);
    detailsTimer.setInterval(kDetailsIntervalMs);
    connect(&detailsTimer, &QTimer::timeout, this, &CScanDig::showDetails);
}

CScanDig::~CScanDig() {
    // The worker holds this dialog until it ends.
    stopValue.store(StopRequest::Abandon);
    abandoned.store(true);
    retired.store(true);
    // Unpausing wakes a worker held in stopRequest, which then sees Abandon.
    pauseSweep(false);
    // Waits are released before the thread is joined. A worker blocked in runAndWait is waiting on
    // this thread, which would otherwise be stuck in wait() below.
    releaseWaits();
    // Without a worker, donePromise is set here, so the shared done future still becomes ready.
    if (workerThread)
        workerThread->wait();
    else
        donePromise.set_value(); // never started: nobody need wait for it
}

void CScanDig::showPhotosInNewScans(bool on) {
    photosInNewScans.store(on);
}

CScanDig::OpenFunction CScanDig::defaultOpener() {
    return [](const tagScanSource& source,
              const std::atomic<bool>& stop) -> std::shared_ptr<CDevice> {
        // The source is opened with the stop flag passed through, and the device is then passed
        // through CImageContainer::unwrap.
        return CImageContainer::unwrap(CDeviceOpener::open(source.path, source.imageFile, stop));
    };
}

void CScanDig::OnInitDialog() {
    // Reset before the thread starts, so the worker's first stopRequest reads Running. The worker
    // gets the previous scan's future and this scan's promise.
    stopValue.store(StopRequest::Running);
    workerThread = std::make_unique<CScanWorker>(this, previous, &donePromise);
    // Connected to this object, so onWorkerFinished runs on the window's thread.
    connect(workerThread.get(), &QThread::finished, this, &CScanDig::onWorkerFinished);
    workerThread->start();
}

// Stops the scan as the destructor does, but does not wait for the thread. The window hides and is
// deleted later, once deleteWhenIdle finds the worker ended and no box open.
void CScanDig::retire() {
    retired.store(true);
    stopValue.store(StopRequest::Abandon);
    abandoned.store(true);
    pauseSweep(false);
    releaseWaits();
    hide();
    deletePending = true;
    deleteWhenIdle();
}

void CScanDig::releaseWaits() {
    std::shared_ptr<tagWait> wait;
    {
        std::lock_guard<std::mutex> guard(waitLock);
        // Set under waitLock, so any later runAndWait returns at once without posting.
        waitsReleased = true;
        wait = currentWait;
    }
    if (wait) {
        std::lock_guard<std::mutex> waitGuard(wait->lock);
        // The wait in progress, if any, is marked done and woken. Its posted call may still run
        // later, and the retired check there skips it.
        wait->done = true;
        wait->wake.notify_all();
    }
}

void CScanDig::deleteWhenIdle() {
    // Deletion needs three things: a request from retire, a worker that has ended or never
    // started, and no box open. The places that close a box or end the worker call this again.
    if (deletePending && (finished || !workerThread) && openBoxes == 0) {
        deletePending = false;
        deleteLater();
    }
}

void CScanDig::onWorkerFinished() {
    finished = true;
    detailsTimer.stop();
    emit workerEnded();
    deleteWhenIdle();
}

bool CScanDig::scanRunning() const {
    // Running means a worker was started and has not ended, no summary, failure box or refusal has
    // closed the scan, and the scan was not abandoned.
    return workerThread && !finished && !scanOver && stopValue.load() != StopRequest::Abandon;
}

CScanFrontEnd::StopRequest CScanDig::stopRequest() {
    // While paused, the worker blocks here, so it finds nothing new while a Cancel question is
    // open; Abandon also lets it through.
    if (paused.load()) {
        std::unique_lock<std::mutex> lock(pauseLock);
        pauseWake.wait(
            lock, [this] { return !paused.load() || stopValue.load() == StopRequest::Abandon; });
    }
    return stopValue.load();
}

void CScanDig::pauseSweep(bool pause) {
    {
        // paused changes under pauseLock, so a worker between its predicate check and its wait
        // cannot miss the notify below.
        std::lock_guard<std::mutex> guard(pauseLock);
        paused.store(pause);
    }
    if (!pause)
        pauseWake.notify_all();
}

void CScanDig::OnBnClickedCancel() {
    // Once the result is shown, the button reads Close and closes the window.
    if (resultShown_) {
        close(); // "关闭": the result has been seen
        return;
    }
    // With nothing found yet, or a stop already requested, the scan is abandoned without asking.
    if (foundCount.load() == 0 || stopValue.load() != StopRequest::Running) {
        abandon();
        return;
    }
    // The sweep waits while the question is open: No must not throw away
    // photos found after it was asked, and going on keeps them all.
    pauseSweep(true);
    // openBoxes keeps the window from being deleted while the question is up.
    ++openBoxes;
    const CUserPrompts::Answer answer =
        prompts->stopQuestion(this, tr("取消扫描以后,恢复已经扫描到的文件"), tr("提示"));
    --openBoxes;
    // Yes only turns Running into StopAndWrite, so an Abandon set while the question was open
    // still stands. No abandons the scan, and any other answer leaves the sweep running.
    if (answer == CUserPrompts::Answer::Yes && stopValue.load() == StopRequest::Running)
        stopValue.store(StopRequest::StopAndWrite);
    else if (answer == CUserPrompts::Answer::No)
        abandon();
    pauseSweep(false);
    // A retire that came while the box was open is carried out now.
    deleteWhenIdle();
}

void CScanDig::reject() {
    // Escape during a scan asks the same question as Cancel.
    if (scanRunning())
        OnBnClickedCancel();
    else if (!resultShown_) // Escape leaves the result standing
        QDialog::reject();
}

void CScanDig::closeEvent(QCloseEvent* event) {
    if (resultShown_) {
        // The person has seen the result: the program ends.
        event->accept();
        emit programEndRequested();
        return;
    }
    // Closing a visible window while a scan is running is turned into the Cancel question; a
    // hidden window closes as usual.
    if (scanRunning() && isVisible()) {
        event->ignore();
        OnBnClickedCancel();
        return;
    }
    QDialog::closeEvent(event);
}

void CScanDig::abandon() {
    // Abandon is set before unpausing, so a worker paused in stopRequest wakes straight into it.
    stopValue.store(StopRequest::Abandon);
    abandoned.store(true);
    pauseSweep(false);
    detailsTimer.stop();
    if (mainDialog)
        mainDialog->showNormal();
    QDialog::reject(); // hides the dialog; the object stays until the next scan
}

void CScanDig::post(std::function<void()> call) {
    // Queued to this object's thread; the call runs there later, whichever thread posts it.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void CScanDig::runAndWait(std::function<void()> call) {
    // The calling thread blocks until the window's thread has run call. Called from the window's
    // thread itself, it would wait forever, because the posted call could never run.
    auto wait = std::make_shared<tagWait>();
    {
        std::lock_guard<std::mutex> guard(waitLock);
        // After releaseWaits, nothing is posted and call never runs.
        if (waitsReleased)
            return;
        currentWait = wait;
    }
    post([this, wait, call = std::move(call)] {
        // A retired window skips the call but still wakes the waiter.
        if (!retired.load())
            call();
        {
            std::lock_guard<std::mutex> guard(wait->lock);
            wait->done = true;
        }
        wait->wake.notify_all();
        // Boxes shown by call may have held up a deletion.
        deleteWhenIdle();
    });
    std::unique_lock<std::mutex> lock(wait->lock);
    wait->wake.wait(lock, [&] { return wait->done; });
}

void CScanDig::queueFlush() {
    // Only the first of many reports queues a flush; the rest ride on it until applyPending clears
    // the flag.
    if (!flushQueued.exchange(true))
        QMetaObject::invokeMethod(this, &CScanDig::flushPending, Qt::QueuedConnection);
}

void CScanDig::flushPending() {
    // Updates arriving faster than the eye follows are gathered, so a fast
    // sweep does not spend its time repainting labels.
    const qint64 since = lastFlush.isValid() ? lastFlush.elapsed() : kFlushIntervalMs;
    if (since < kFlushIntervalMs) {
        if (!flushTimer.isActive())
            flushTimer.start(int(kFlushIntervalMs - since));
        return;
    }
    applyPending();
}

void CScanDig::applyPending() {
    flushTimer.stop();
    // The flag is cleared before the pending values are taken, so a report that arrives while they
    // are applied queues a new flush rather than being lost.
    flushQueued.store(false);
    lastFlush.restart();
    std::map<int, std::string> texts;
    std::optional<QString> caption;
    std::optional<uint64_t> range, pos;
    std::vector<tagPendingPhoto> photos;
    {
        // Swapped out under the lock and applied outside it, which keeps the worker's wait for
        // pendingLock short.
        std::lock_guard<std::mutex> guard(pendingLock);
        texts.swap(pendingTexts);
        caption.swap(pendingCaption);
        range.swap(pendingRange);
        pos.swap(pendingPos);
        photos.swap(pendingPhotos);
    }
    // A retired window drops whatever was pending.
    if (retired.load())
        return;
    if (caption)
        setWindowTitle(*caption);
    // The engine's texts themselves are not shown; their arrival only prompts showLabels to
    // rebuild the labels from the counts.
    if (!texts.empty())
        showLabels();
    const QString folderPath = QFile::decodeName(QByteArray::fromStdString(folder));
    for (const tagPendingPhoto& photo : photos) {
        if (photo.saved)
            grid->addSaved(photo.number, QDir(folderPath).filePath(photo.name));
        else
            grid->addNotSaved(photo.number, photo.name, CScanText::notWritten(photo.why));
    }
    if (!photos.empty())
        showPhotoCount();
    if (range) {
        progressShift = 0;
        // The bar takes an int, so large ranges are shifted down. A range of 5,000,000,000 needs a
        // shift of 2, which gives a maximum of 1,250,000,000, under INT_MAX (2,147,483,647).
        while ((uint64_t(*range) >> progressShift) > uint64_t(INT_MAX))
            ++progressShift;
        ui->progressBar->setRange(0, int(*range >> progressShift));
    }
    // A position that arrives alone uses the shift of the last range, so the range and the
    // position stay in the same units.
    if (pos)
        ui->progressBar->setValue(int(*pos >> progressShift));
    if (range || pos)
        showDetails();
}

void CScanDig::showDetails() {
    CProgressMeter::tagReading reading;
    bool sweeping;
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        // Nothing is shown before the sweep's shape is known.
        if (phase == Phase::Preparing || sweepShape.clusterBytes == 0)
            return;
        reading = meter.reading(now());
        sweeping = phase == Phase::Sweeping;
    }
    // The timer runs only while sweeping, so speed and time keep moving between positions; it
    // stops in every other phase.
    if (sweeping && !finished && !detailsTimer.isActive())
        detailsTimer.start();
    else if (!sweeping)
        detailsTimer.stop();
    const QString left =
        reading.secondsLeftKnown
            ? QString::fromStdString(CProgressMeter::durationText(reading.secondsLeft))
            : QStringLiteral("--:--");
    ui->detailsLabel->setText(
        tr("已扫描 %1 GB / 共 %2 GB    %3 MB/s    已用时 %4    剩余 %5")
            .arg(QString::fromStdString(CProgressMeter::gigabytesText(reading.doneBytes)),
                 QString::fromStdString(CProgressMeter::gigabytesText(reading.totalBytes)),
                 QString::fromStdString(
                     CProgressMeter::megabytesPerSecondText(reading.bytesPerSecond)),
                 QString::fromStdString(CProgressMeter::durationText(reading.elapsedSeconds)),
                 left));
}

void CScanDig::showLabels() {
    // The texts are worked out under pendingLock and set after the lock is released. Each label is
    // worded by the phase in which the engine last wrote it. With 8 sectors per cluster and
    // 1,000,000 clusters, the total reads 8,000,000 sectors while sweeping, and reads the writing
    // text once writing has begun.
    std::map<int, QString> shown;
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        const uint64_t sectors = uint64_t(sweepShape.sectorsPerCluster);
        for (const auto& [id, when] : labelPhase) {
            const bool writing = when == Phase::Writing;
            switch (id) {
            case kTotalLabel:
                shown[id] = writing ? CScanText::writing()
                                    : CScanText::totalSectors(sectors * sweepShape.clusterCount);
                break;
            case kSweptLabel:
                // While writing, this label shows the photos saved, counting those of earlier runs
                // (writtenBefore). Once the result is in, it shows the result's swept sectors;
                // before that, the current cluster times the sectors per cluster.
                shown[id] = writing       ? CScanText::saved(savedNow + sweepShape.writtenBefore)
                            : finalResult ? CScanText::sweptSectors(finalResult->sweptSectors)
                                          : CScanText::sweptSectors(sectors * sweptCluster);
                break;
            case kPercentLabel:
                // Once over, the figure the summary gives.
                shown[id] = writing ? CScanText::writtenPercent(writingHandled, writingTotal)
                            : finalResult
                                ? CScanText::percent(finalResult->sweptPercent)
                                : CScanText::sweptPercent(sweptCluster, sweepShape.clusterCount);
                break;
            case kFoundLabel:
                shown[id] = CScanText::found(foundNow + sweepShape.writtenBefore);
                break;
            default:
                break;
            }
        }
    }
    for (const auto& [id, text] : shown)
        labels.at(id)->setText(text);
}

void CScanDig::showPhotoCount() {
    gridGroup->setTitle(tr("找回的照片(%1张)").arg(grid->savedTiles()));
}

void CScanDig::showPhotoLarger(const QString& path) {
    const QImage image = CThumbnailMaker::make(path, 720, false);
    QDialog viewer(this);
    viewer.setObjectName(QStringLiteral("photoViewer"));
    viewer.setWindowTitle(QFileInfo(path).fileName());
    auto* layout = new QVBoxLayout(&viewer);
    auto* picture = new QLabel(&viewer);
    if (image.isNull()) {
        picture->setText(tr("无法显示这张照片。"));
    } else {
        // The picture is at most 720 by 540 and no more than three quarters of the screen: an 800
        // by 600 screen gives 600 by 450.
        QSize fit(720, 540);
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            fit = fit.boundedTo(screen->availableSize() * 3 / 4);
        picture->setPixmap(
            QPixmap::fromImage(image.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    layout->addWidget(picture);
    // openBoxes holds off deletion while the viewer is open.
    ++openBoxes;
    prompts->showDialog(&viewer);
    --openBoxes;
    deleteWhenIdle();
}

void CScanDig::setCaption(const QString& text) {
    {
        // Runs on the worker's thread, like the report methods below. Each stores its value under
        // pendingLock and queues a flush rather than touching a widget.
        std::lock_guard<std::mutex> guard(pendingLock);
        pendingCaption = text;
    }
    queueFlush();
}

void CScanDig::showLabelText(int controlId, const std::string& text) {
    // The engine's text stands for the label's state; the window says it
    // in its own language from the counts and positions reported.
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        pendingTexts[controlId] = text;
        // The phase at the time of writing decides later how showLabels words this label.
        labelPhase[controlId] = phase;
    }
    queueFlush();
}

void CScanDig::sweepStarted(const tagSweep& sweep) {
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        phase = Phase::Sweeping;
        sweepShape = sweep;
        // The meter measures bytes: the cluster count times the bytes per cluster.
        meter.start(sweep.clusterCount * sweep.clusterBytes, now());
    }
    queueFlush();
}

void CScanDig::writingStarted() {
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        phase = Phase::Writing;
        // Both writing counters start again from 0 for the writing percentage.
        writingTotal = writingHandled = 0;
        // The engine says so in the total label just before.
        if (labelPhase.count(kTotalLabel))
            labelPhase[kTotalLabel] = Phase::Writing;
    }
    queueFlush();
}

void CScanDig::publishFoundCount(uint32_t count) {
    // The atomic copy serves Cancel on the window's thread without pendingLock. No flush is
    // queued, so the new count shows at the next flush.
    foundCount.store(count);
    std::lock_guard<std::mutex> guard(pendingLock);
    foundNow = count;
}

void CScanDig::publishSavedCount(uint32_t count) {
    std::lock_guard<std::mutex> guard(pendingLock);
    savedNow = count;
}

void CScanDig::photoWritten(const tagPhoto& photo) {
    // When photos are hidden for this scan, a saved photo leaves no trace here.
    if (!photosShown)
        return;
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        pendingPhotos.push_back({photo.number,
                                 QFile::decodeName(QByteArray::fromStdString(photo.fileName)), true,
                                 NotWritten::CannotWrite, QString()});
    }
    queueFlush();
}

void CScanDig::photoNotWritten(const tagPhoto& photo, NotWritten why, const std::string& detail) {
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        const QString name = QFile::decodeName(QByteArray::fromStdString(photo.fileName));
        const QString said = QString::fromStdString(detail);
        if (photosShown)
            pendingPhotos.push_back({photo.number, name, false, why, said});
        // A photo that was not saved is always kept for the result view and the summary, whether
        // or not the grid shows it.
        notSavedSeen.push_back({name, why, said});
    }
    queueFlush();
}

void CScanDig::unreadableRange(uint64_t firstSector, uint64_t lastSector) {
    std::lock_guard<std::mutex> guard(pendingLock);
    // Touching stretches are merged, so 100–199 followed by 200–299 becomes 100–299. Anything
    // else, including a stretch out of order, starts a new stretch.
    if (!unreadableSeen.empty() && unreadableSeen.back().second + 1 == firstSector)
        unreadableSeen.back().second = lastSector;
    else
        unreadableSeen.push_back({firstSector, lastSector});
}

void CScanDig::scanFinished(const tagResult& outcome) {
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        // From here on, the labels and the summary use the result's own figures.
        finalResult = outcome;
    }
    // The labels end where the summary says the sweep ended.
    queueFlush();
}

void CScanDig::setProgressRange(uint64_t maximum) {
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        pendingRange = maximum;
        pendingPos.reset(); // a new range starts the bar afresh
        // In the writing phase, the range is the total that the writing percentage is taken of.
        if (phase == Phase::Writing)
            writingTotal = maximum;
    }
    queueFlush();
}

void CScanDig::setProgressStart(uint64_t position) {
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        pendingPos = position;
        // A resumed sweep starts its meter and its swept count at the position given rather than
        // at 0.
        if (phase == Phase::Sweeping) {
            meter.resumeAt(position * sweepShape.clusterBytes, now());
            sweptCluster = position;
        }
    }
    queueFlush();
}

void CScanDig::setProgressPos(uint64_t position) {
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        pendingPos = position;
        if (phase == Phase::Sweeping) {
            meter.update(position * sweepShape.clusterBytes, now());
            sweptCluster = position;
        } else if (phase == Phase::Writing) {
            writingHandled = position;
        }
    }
    queueFlush();
}

void CScanDig::showFailure(const QString& lead, const std::string& reason) {
    showFailure(lead, QString(), reason);
}

void CScanDig::showFailure(const QString& lead, const QString& advice, const std::string& detail) {
    // Posted, not waited for: the worker goes on at once.
    post([this, lead, advice, detail] {
        if (retired.load() || stopValue.load() == StopRequest::Abandon)
            return; // the user has left this scan already
        scanOver = true;
        ++openBoxes;
        QString text = lead;
        if (!advice.isEmpty())
            text += QStringLiteral("\n\n") + advice;
        // With advice, the detail is set apart under its heading by CReasonText::detail; without
        // advice, the engine's line follows plainly after a blank line.
        text += advice.isEmpty() && !detail.empty()
                    ? QStringLiteral("\n\n") + QString::fromStdString(detail)
                    : CReasonText::detail(detail);
        // The person is told the sweep can be taken up later only when the resume file is still
        // there.
        if (resumeFileKept())
            text += QStringLiteral("\n\n") + CScanText::resumeLater();
        prompts->warning(this, text, tr("无法开始扫描"));
        --openBoxes;
        // After the box, the scan is abandoned and the main dialog is shown again.
        abandon();
        deleteWhenIdle();
    });
}

bool CScanDig::offerRawSweep(const QString& lead, const COpenFailureText::tagFailure& failure) {
    return askToGoOn(lead + QStringLiteral("\n\n") + CReasonText::rawSweepQuestion(failure),
                     tr("无法开始扫描"));
}

bool CScanDig::confirmSweepWarnings(const std::vector<tagSweepWarning>& warnings) {
    return askToGoOn(CReasonText::sweepWarningsQuestion(warnings), tr("扫描前的提示"));
}

bool CScanDig::resumeFileKept() const {
    // The thorough mode keeps none; a default sweep's stays until it ends.
    if (!checkedFolder)
        return false;
    struct stat kept {};
    // Looked up relative to the checked folder's descriptor, without following a symlink, and only
    // a regular file counts.
    return ::fstatat(checkedFolder->descriptor(), CResumeFile::kFileName, &kept,
                     AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(kept.st_mode);
}

// percent is shown with two decimals, so 42.5 shows as 42.50.
QString CScanDig::interruptedSweepText(double percent, uint32_t pending, uint32_t written) {
    // Photos found but not written yet are spoken of only when there are some.
    return pending == 0 ? tr("这个文件夹里有上次没有完成的扫描(已扫描%1%,已恢复%2个文件)。")
                              .arg(percent, 0, 'f', 2)
                              .arg(written)
                        : tr("这个文件夹里有上次没有完成的扫描(已扫描%1%,已恢复%2个文件,"
                             "另有%3个已找到的文件尚未写入)。")
                              .arg(percent, 0, 'f', 2)
                              .arg(written)
                              .arg(pending);
}

bool CScanDig::offerResume(double percent, uint32_t pending, uint32_t written) {
    const QString text = interruptedSweepText(percent, pending, written) + QStringLiteral("\n\n") +
                         tr("从上次停下的地方继续扫描吗?选择“否”将从头开始扫描。");
    // Here No means starting over, so it must not abandon the scan.
    return askBeforeTheSweep(text, tr("继续上次的扫描"), false);
}

bool CScanDig::offerResumeInsteadOfThorough(double percent, uint32_t pending, uint32_t written) {
    // Going on loses nothing, and its result offers the thorough sweep after it.
    const QString text =
        interruptedSweepText(percent, pending, written) + QStringLiteral("\n\n") +
        tr("深度扫描不能接着它进行,只能从头扫描整个盘;它会留在这个文件夹里,以后不选深度扫描"
           "再开始时仍可以继续。") +
        QStringLiteral("\n\n") +
        tr("先从上次停下的地方把它扫描完吗?扫描完后仍可以开始深度扫描。选择“否”将从头开始深度"
           "扫描。");
    if (!askBeforeTheSweep(text, tr("继续上次的扫描"), false))
        return false;
    // From here on this scan is the interrupted sweep taken up.
    runAndWait([this] {
        // The mode is changed on the window's thread, through runAndWait, while the worker waits.
        thoroughMode = false;
        keepPartial = false;
    });
    return true;
}

void CScanDig::takeUpThoroughSweep(bool keepPartialFiles) {
    // Set on the window's thread, as in offerResumeInsteadOfThorough.
    runAndWait([this, keepPartialFiles] {
        thoroughMode = true;
        keepPartial = keepPartialFiles;
    });
}

bool CScanDig::askToGoOn(const QString& text, const QString& caption) {
    // For these questions, No ends the scan.
    return askBeforeTheSweep(text, caption, true);
}

bool CScanDig::askBeforeTheSweep(const QString& text, const QString& caption, bool noAbandons) {
    // Shared so the answer outlives this call when runAndWait returns without running the
    // question, as it does after releaseWaits; the answer then stays false.
    auto yes = std::make_shared<bool>(false);
    runAndWait([this, text, caption, yes, noAbandons] {
        if (stopValue.load() == StopRequest::Abandon)
            return;
        ++openBoxes;
        *yes = prompts->question(this, text, caption) == CUserPrompts::Answer::Yes;
        --openBoxes;
        if (!*yes && noAbandons) {
            scanOver = true;
            abandon();
        }
    });
    // A Yes still counts as No if the scan was abandoned in the meantime.
    return *yes && stopValue.load() != StopRequest::Abandon;
}

QString CScanDig::notSavedText() const {
    // The lock is taken through const_cast so this const reader can hold it.
    std::lock_guard<std::mutex> guard(const_cast<std::mutex&>(pendingLock));
    if (!finalResult || finalResult->saved >= finalResult->found)
        return {};
    QString text = QStringLiteral("\n") + tr("找到%1个文件,其中%2个未能保存")
                                              .arg(finalResult->found)
                                              .arg(finalResult->found - finalResult->saved);
    // Why, for the first few: the result view lists them all.
    constexpr size_t kShown = 3;
    // With 12 found, 7 saved and 5 photos not saved seen, the first 3 are named and the last line
    // says 2 more.
    for (size_t k = 0; k < notSavedSeen.size() && k < kShown; ++k)
        text += QStringLiteral("\n") + notSavedSeen[k].name + QStringLiteral(": ") +
                CScanText::notWritten(notSavedSeen[k].why);
    if (notSavedSeen.size() > kShown)
        text += QStringLiteral("\n") + tr("另有%1个文件未能保存").arg(notSavedSeen.size() - kShown);
    return text;
}

void CScanDig::showSummary(const std::string& /*text*/, const std::string& /*caption*/) {
    // Said from the engine's figures in the window's language.
    std::optional<tagResult> outcome;
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        // The engine's text and caption are ignored, and without a final result nothing is shown.
        outcome = finalResult;
    }
    if (!outcome)
        return;
    const QString text = CScanText::summary(*outcome) + notSavedText();
    const QString caption = CScanText::caption(*outcome);
    runAndWait([this, text, caption] {
        applyPending(); // the writer's last texts first
        scanOver = true;
        ++openBoxes;
        // The summary box comes first and the result view follows once it is closed, all inside
        // the same wait, so the worker goes on only after both.
        prompts->message(this, text, caption);
        --openBoxes;
        showResultView();
    });
}

void CScanDig::showResultView() {
    tagResult outcome;
    std::vector<CResultView::tagNotSaved> notSaved;
    std::vector<std::pair<uint64_t, uint64_t>> unreadable;
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        // finalResult must be set; showSummary calls this only after checking it.
        outcome = *finalResult;
        for (const tagNotSavedSeen& photo : notSavedSeen)
            notSaved.push_back({photo.name, CScanText::notWritten(photo.why), photo.detail});
        unreadable = unreadableSeen;
    }
    // The thorough mode may find more after a default sweep, or when
    // nothing was found.
    const bool offerThorough = !thoroughMode || outcome.found == 0;
    // The suggestion is passed only when this scan was not in thorough mode, because offerThorough
    // && !thoroughMode reduces to !thoroughMode.
    result->showResult(outcome, CScanText::summary(outcome), notSaved, unreadable,
                       offerThorough && !thoroughMode);
    ui->progressGroup->hide();
    result->show();
    setWindowTitle(CScanText::caption(outcome));
    // The cancel button now closes the window, because OnBnClickedCancel checks resultShown_.
    ui->cancelButton->setText(tr("关闭"));
    gridGroup->setTitle(tr("保存的照片(%1张)").arg(grid->savedTiles()));
    resultShown_ = true;
    detailsTimer.stop();
    emit resultShown();
}

void CScanDig::showAbandonedWithFilesSaved(uint32_t saved, uint32_t found) {
    post([this, saved, found] {
        if (retired.load())
            return; // another scan has taken this one's place
        ++openBoxes;
        // Addressed to the main dialog. Found minus saved gives the photos not saved: 10 found and
        // 4 saved gives 6.
        prompts->message(mainDialog,
                         tr("扫描已放弃。扫描时已保存的%1个文件留在输出文件夹中,"
                            "找到的另外%2个文件没有保存。")
                             .arg(saved)
                             .arg(found - saved),
                         tr("扫描终止"));
        --openBoxes;
        deleteWhenIdle();
    });
}

// The result stays in this window until the person closes it or asks for
// another drive: the main dialog, the file manager and the program's end
// wait for that.
void CScanDig::showMainDialog() {}

// Does nothing: the folder is opened from the result view's button, through prompts.
void CScanDig::openOutputFolder() {}

// Does nothing: the window is closed from its own buttons and its close event.
void CScanDig::closeScanDialog() {}

// Does nothing: the program's end is asked for through programEndRequested, from closeEvent.
void CScanDig::endProgram() {}
