/*
 * Runs one scan on its own QThread. run first waits for the future of an earlier scan's worker,
 * then calls scanThreadProc, turns any exception that escapes it into a failure box, and then
 * fulfils the done promise. scanThreadProc works through the steps in order: open the source
 * through the dialog's opener, optionally copy it into an image file and read that copy through
 * its map, offer to take up an interrupted sweep found in the output folder, build the volume
 * access (falling back to raw if the person agrees), confirm warnings, then prepare and run the
 * CScanJob with the dialog as front end. The dialog is the shared state: it holds the source, the
 * person's choices, the output folder and the abandon flag, which is checked between steps. Each
 * failing step writes to stderr and/or shows a box through the dialog, then returns.
 */
#include "app/CScanWorker.h"

#include "app/CImagingProgress.h"
#include "app/CReasonText.h"
#include "app/CScanDig.h"
#include "app/CScanText.h"
#include "imaging/CImagingJob.h"
#include "imaging/CMappedImage.h"
#include "output/CResumeFile.h"
#include "platform/CFileDevice.h"
#include "platform/COutputFolder.h"
#include "scan/CScanJob.h"
#include "scan/CScanner.h"
#include "volume/COpenFailureText.h"
#include "volume/CVolumeOpener.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <exception>
#include <optional>

namespace {

// Same lookup as in CScanText, under this file's own context, which must match the
// QT_TRANSLATE_NOOP context.
QString text(const char* source) {
    return QCoreApplication::translate("CScanWorker", source);
}

} // namespace

CScanWorker::CScanWorker(CScanDig* dialog, std::shared_future<void> previous,
                         std::promise<void>* done)
    : dialog(dialog), previous(std::move(previous)), done(done) {}

// previous is invalid when there was no earlier scan. Otherwise wait blocks until the earlier
// worker has set its promise.
void CScanWorker::run() {
    // An abandoned scan's worker may still be finishing its last run.
    if (previous.valid())
        previous.wait();
    // Catching everything here keeps any exception from leaving run. The person still gets a box,
    // and stderr gets the reason.
    try {
        scanThreadProc();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vallora: the scan ended: %s\n", failure.what());
        dialog->showFailure(text(QT_TRANSLATE_NOOP("CScanWorker", "扫描意外结束。")),
                            failure.what());
    } catch (...) {
        std::fprintf(stderr, "vallora: the scan ended on an unknown failure\n");
        dialog->showFailure(text(QT_TRANSLATE_NOOP("CScanWorker", "扫描意外结束。")), "");
    }
    // Whoever holds this promise's future, such as the next worker's previous, is released here.
    done->set_value();
}

void CScanWorker::scanThreadProc() {
    const tagScanSource& source = dialog->source();
    // An empty path means the person chose neither a disk nor an image file.
    if (source.path.empty()) {
        dialog->showFailure(
            text(QT_TRANSLATE_NOOP("CScanWorker", "没有选择要扫描的盘或磁盘映像文件。")), "");
        return;
    }
    if (dialog->abandonFlag().load())
        return;

    CScanJob job;
    try {
        // The opener is called inside job.open, through this lambda. It gets the abandon flag so
        // it can see a scan being abandoned while it works.
        job.open([&] { return dialog->opener()(source, dialog->abandonFlag()); });
    } catch (const CDeviceOpenError& failure) {
        const COpenFailureText::tagFailure why = COpenFailureText::ofOpen(failure);
        std::fprintf(stderr, "vallora: %s\n", why.text.c_str());
        // An abandoned scan still logs the open failure but shows no box.
        if (!dialog->abandonFlag().load())
            dialog->showFailure(
                text(QT_TRANSLATE_NOOP("CScanWorker", "无法打开要扫描的盘或磁盘映像文件。")),
                CReasonText::openFailure(why), why.text);
        return;
    }
    // This is a reference to the job's own pointer, so when copyIntoImage replaces it, the job
    // reads the image from then on.
    std::shared_ptr<CDevice>& device = job.device();

    // A failing card is copied into an image file first, and the copy swept.
    if (!dialog->imageFileChosen().empty() && !copyIntoImage(device))
        return;
    // An image copied from a failing source is read with its map: what the
    // copy could not read is unreadable, not zeros.
    if (!dialog->imageFileChosen().empty() || source.imageFile) {
        CMappedImage::tagFound found;
        std::string why;
        // This is the copy just made when there is one; otherwise the source, which is itself an
        // image file.
        const std::string path =
            dialog->imageFileChosen().empty() ? source.path : dialog->imageFileChosen();
        if (!CMappedImage::apply(path, device, found, why)) {
            std::fprintf(stderr, "vallora: %s\n", why.c_str());
            dialog->showFailure(
                text(QT_TRANSLATE_NOOP("CScanWorker", "无法打开要扫描的盘或磁盘映像文件。")), why);
            return;
        }
    }

    // An interrupted sweep of this source in the output folder may be taken
    // up, in the mode it was started in. A thorough sweep cannot take up a
    // default one: the person may take that up instead, or sweep
    // thoroughly from the start and leave it for later.
    const COutputFolder* folder = dialog->outputFolderChecked();
    // resume stays empty unless the person accepts an offer below. leaveInterrupted is set only
    // when a thorough sweep was chosen over an interrupted default one and the person declined to
    // take that up.
    std::optional<tagResumeState> resume;
    bool leaveInterrupted = false;
    if (folder) {
        // Only a verdict for this same source is acted on. Any other verdict leads silently to a
        // fresh sweep.
        const CResumeFile::tagCheck check = job.inspectResume(folder->descriptor());
        if (check.verdict == CResumeFile::Verdict::ThisSource) {
            const tagResumeState& state = check.state;
            const double percent = CResumeFile::sweptPercent(state);
            // Photos still pending include those held for the thorough sweep, and the sum is
            // narrowed to uint32_t.
            const auto pending = uint32_t(state.pending.size() + state.thorough.photos.size());
            const uint32_t written = state.writtenBefore;
            if (state.thorough.on) {
                if (dialog->offerResume(percent, pending, written)) {
                    // Taking up a thorough sweep brings back its mode and its keep-partial choice
                    // before the sweep is set up.
                    dialog->takeUpThoroughSweep(state.thorough.keepPartial);
                    resume = state;
                }
            } else if (dialog->thoroughChosen()) {
                if (dialog->offerResumeInsteadOfThorough(percent, pending, written))
                    resume = state;
                else
                    leaveInterrupted = true;
            } else if (dialog->offerResume(percent, pending, written)) {
                resume = state;
            }
        }
        // The questions above can be open for a while, so abandoning during them is caught here.
        if (dialog->abandonFlag().load())
            return;
    }

    job.detect();
    dialog->setCaption(CScanText::preparing());
    // A resumed sweep reads the source the way it recorded; a fresh one lets the job detect it.
    const CVolumeOpener::Choice choice =
        resume ? resume->fileSystemChoice : CVolumeOpener::Choice::Auto;
    CVolumeOpener::Kind kind = job.resolve(choice);
    // What a resumed sweep is told to read the source as: raw once the
    // person chose that below.
    CVolumeOpener::Choice kept = choice;
    // decodeName turns the source name's local 8-bit file-name bytes into a QString.
    const QString searching =
        CScanText::searching(QFile::decodeName(QByteArray::fromStdString(source.name)));

    // There are at most two passes. If the first build fails, a raw or resumed sweep ends there;
    // otherwise the person may agree to read the source as raw, and the loop builds once more as
    // Raw. A second failure then ends the scan.
    for (;;) {
        // NTFS shows the search caption once its allocation bitmap is in.
        if (kind != CVolumeOpener::Kind::Ntfs)
            dialog->setCaption(searching);
        if (job.build(kind)) {
            if (kind == CVolumeOpener::Kind::Ntfs)
                dialog->setCaption(searching);
            break;
        }
        const COpenFailureText::tagFailure why =
            COpenFailureText::ofRead(source.path, kind, job.reason());
        std::fprintf(stderr, "vallora: %s\n", why.text.c_str());
        const QString lead =
            text(QT_TRANSLATE_NOOP("CScanWorker", "无法按这个盘的文件系统读取它。"));
        // A resumed sweep must read the source as it recorded, so it is never switched to raw.
        if (kind == CVolumeOpener::Kind::Raw || resume) {
            dialog->showFailure(lead, CReasonText::openFailure(why), why.text);
            return;
        }
        if (!dialog->offerRawSweep(lead, why))
            return;
        kind = CVolumeOpener::Kind::Raw;
        // kept records Raw, so the sweep is told to read the source as raw.
        kept = CVolumeOpener::Choice::Raw;
    }

    // The interrupted state is checked against the volume access just built; job.reason says why
    // it does not fit.
    if (resume && !job.fits(*resume)) {
        std::fprintf(stderr, "vallora: cannot resume: %s\n", job.reason().c_str());
        dialog->showFailure(text(QT_TRANSLATE_NOOP("CScanWorker", "无法继续上次的扫描。")),
                            job.reason());
        return;
    }

    const std::vector<tagSweepWarning> warnings = job.warnings();
    for (const tagSweepWarning& warning : warnings)
        std::fprintf(stderr, "vallora: warning: %s\n", warning.text.c_str());
    // Each warning is logged; declining them ends the scan before anything is written.
    if (!warnings.empty() && !dialog->confirmSweepWarnings(warnings))
        return;

    tagScanJobOptions options;
    options.program = "vallora";
    options.sourcePath = source.path;
    options.recordedFileSystem = kept;
    options.folderFd = folder ? folder->descriptor() : -1;
    options.thorough = dialog->thoroughChosen();
    options.keepPartial = dialog->keepPartialChosen();
    // A resumed sweep keeps its own report and photo-date settings; a fresh one turns both on.
    options.report = !resume || resume->report;
    options.photoDates = !resume || resume->photoDates;
    // This points into resume, which outlives job.run because both live until this method returns.
    options.resume = resume ? &*resume : nullptr;
    // The interrupted sweep is left for later, as the question said.
    options.keepResumeFile = !leaveInterrupted;
    job.prepare(options);
    const CScanner::Outcome outcome = job.run(dialog);
    const CScanner& scanner = job.scanner();
    // Photos are written as they are found: an abandoned scan keeps those.
    if (outcome == CScanner::Outcome::Abandoned && scanner.filesWritten() > 0)
        dialog->showAbandonedWithFilesSaved(scanner.filesWritten(), scanner.filesFound());
    // Report and per-photo write failures go only to stderr here; no box is shown.
    if (!scanner.reportFailure().empty())
        std::fprintf(stderr, "vallora: %s not written: %s\n", CDfxmlReport::kFileName,
                     scanner.reportFailure().c_str());
    for (const auto& failure : scanner.writeFailures())
        std::fprintf(stderr, "vallora: %s not written: %s\n", failure.fileName.c_str(),
                     failure.reason.c_str());
}

// The source is described from the device's descriptor when it has one (zero or more), else from
// its path.
bool CScanWorker::copyIntoImage(std::shared_ptr<CDevice>& device) {
    const std::string& image = dialog->imageFileChosen();
    tagScannedSource scanned;
    const int fd = device->descriptor();
    if (!(fd >= 0 ? tagScannedSource::ofDescriptor(fd, scanned)
                  : tagScannedSource::ofPath(dialog->source().path, scanned))) {
        dialog->showFailure(text(QT_TRANSLATE_NOOP("CScanWorker", "无法写入映像文件。")),
                            "cannot examine the source " + dialog->source().path);
        return false;
    }
    CImagingJob::tagRequest request;
    request.image = image;
    // The program name carries the build's VALLORA_VERSION.
    request.program = std::string("vallora ") + VALLORA_VERSION;
    CImagingJob job(device, scanned, request);
    if (!job.prepare()) {
        std::fprintf(stderr, "vallora: %s\n", job.reason().c_str());
        dialog->showFailure(text(QT_TRANSLATE_NOOP("CScanWorker", "无法写入映像文件。")),
                            job.reason());
        return false;
    }
    CImagingProgress progress(dialog);
    const CImagingJob::Result result = job.run(&progress);
    switch (result) {
    case CImagingJob::Result::Finished:
        break;
    case CImagingJob::Result::Stopped:
        // A copy stopped by abandoning shows nothing. Otherwise the box gives the map's path as
        // its detail.
        if (!dialog->abandonFlag().load())
            dialog->showFailure(
                text(QT_TRANSLATE_NOOP("CScanWorker",
                                       "复制已停止。再次开始时会从停下的地方继续复制。")),
                job.mapPath());
        return false;
    case CImagingJob::Result::SourceLost:
    case CImagingJob::Result::ImageRefused:
    case CImagingJob::Result::Failed:
        // These three results share one logged reason and one box.
        std::fprintf(stderr, "vallora: the copy ended: %s\n", job.reason().c_str());
        dialog->showFailure(text(QT_TRANSLATE_NOOP(
                                "CScanWorker", "复制没有完成。再次开始时会从停下的地方继续复制。")),
                            job.reason());
        return false;
    }
    // The sweep reads the copy, sector for sector as the card was.
    try {
        // The image is opened with the card's sector size so sector numbers match. Assigning
        // through the reference hands the job the image in place of the card.
        device = CFileDevice::open(image, device->sectorSize());
    } catch (const CDeviceOpenError& failure) {
        dialog->showFailure(
            text(QT_TRANSLATE_NOOP("CScanWorker", "无法打开要扫描的盘或磁盘映像文件。")),
            failure.what());
        return false;
    }
    return true;
}
