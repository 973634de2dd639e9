/*
 * Carries one scan through its stages, each keeping what the next needs: open sets source and
 * scanned, checkFolder uses scanned, and detect sets detected for resolve. build makes volume from
 * source, and scanner, prepare and run work over that volume. A failing stage stores its Failure
 * and reason through fail and returns false.
 */
#include "scan/CScanJob.h"

#include "output/CDfxmlReport.h"
#include "output/CSourceIdentity.h"
#include "platform/CDevice.h"
#include "platform/CFileDevice.h"
#include "platform/CImageContainer.h"
#include "scan/CFoundImageCheck.h"
#include "volume/CSweepWarnings.h"
#include "volume/CVolumeAccess.h"
#include "volume/CVolumeOpenError.h"

CScanJob::CScanJob() = default;
CScanJob::~CScanJob() = default;

// Returns false so callers can end with return fail(...).
bool CScanJob::fail(Failure failure, const std::string& reason) {
    failed = failure;
    why = reason;
    return false;
}

// Each stage maps to its own Failure. device is assigned only when unwrap returns, and an Examine
// failure sets no reason.
CScanJob::Failure CScanJob::openSource(const std::string& path, uint32_t imageSectorSize,
                                       std::shared_ptr<CDevice>& device, tagScannedSource& scanned,
                                       std::string& reason) {
    std::shared_ptr<CFileDevice> opened;
    try {
        opened = CVolumeAccess::openVolumeDevice(path, imageSectorSize);
    } catch (const CVolumeOpenError& e) {
        reason = e.reason();
        return Failure::Open;
    }
    // Examined before unwrapping, so scanned describes the device as opened rather than what
    // unwrap returns.
    if (!tagScannedSource::ofDevice(*opened, scanned))
        return Failure::Examine;
    try {
        device = CImageContainer::unwrap(std::move(opened));
    } catch (const CDeviceOpenError& e) {
        reason = e.what();
        return Failure::Unwrap;
    }
    return Failure::None;
}

bool CScanJob::open(const std::string& path, uint32_t imageSectorSize) {
    std::string reason;
    const Failure failure = openSource(path, imageSectorSize, source, scanned, reason);
    // fail runs only on a failure, recording it before the false is returned.
    return failure == Failure::None || fail(failure, reason);
}

void CScanJob::open(const Opener& opener) {
    // Sets source without touching scanned or recording any failure.
    source = opener();
}

const COutputFolder& CScanJob::checkFolder(const std::string& path) {
    // Built from scanned, so a path-based open should come first.
    folder = std::make_unique<COutputFolder>(path, scanned);
    return *folder;
}

CResumeFile::tagCheck CScanJob::inspectResume(int folderFd) const {
    return CResumeFile::inspect(folderFd, *source);
}

const std::string& CScanJob::detect() {
    detected = CVolumeOpener::detect(*source);
    return detected;
}

CVolumeOpener::Kind CScanJob::resolve(CVolumeOpener::Choice choice) {
    asked = choice;
    // Uses detected, so detect must have run; asked is kept for warnings and describe.
    built = CVolumeOpener::resolve(choice, detected);
    return built;
}

bool CScanJob::build(CVolumeOpener::Kind kind) {
    built = kind;
    try {
        volume = CVolumeOpener::build(kind, source);
    } catch (const CVolumeOpenError& e) {
        // volume keeps its earlier value when building throws.
        return fail(Failure::Build, e.reason());
    }
    return true;
}

bool CScanJob::fits(const tagResumeState& resume) {
    std::string misfit;
    if (!CFoundImageCheck::fitsVolume(resume, *volume, misfit))
        return fail(Failure::Misfit, misfit);
    return true;
}

std::vector<tagSweepWarning> CScanJob::warnings() const {
    return CSweepWarnings::collectCoded(*source, asked, built, *volume);
}

std::string CScanJob::rawFallback() const {
    return CSweepWarnings::rawFallback(*source, asked, built);
}

std::string CScanJob::describe() const {
    return CVolumeOpener::describe(detected, asked, built, CVolumeOpener::geometry(built, *volume));
}

CScanner& CScanJob::scanner() {
    // Made once over volume.get(); a later build does not change the scanner already made.
    if (!sweep)
        sweep = std::make_unique<CScanner>(volume.get());
    return *sweep;
}

bool CScanJob::prepare(const tagScanJobOptions& options) {
    CScanner& scanner = this->scanner();
    // A negative folderFd leaves the scanner's own way of finding the folder.
    if (options.folderFd >= 0)
        scanner.setOutputDescriptor(options.folderFd);
    scanner.handFilesToInvokingUser();
    if (options.thorough)
        scanner.setThorough(options.keepPartial, options.decodeThreads);
    if (options.report)
        scanner.setReport(
            CDfxmlReport::describeSource(options.program, *source, detected, asked, built));
    scanner.setPhotoDates(options.photoDates);
    scanner.setKnownUnreadable(source->notCopiedAreas());

    tagResumeState base;
    // The resume file is asked for only when the source's identity is known. The return tells the
    // caller whether it was, even when no resume file was asked for.
    const bool kept = CSourceIdentity::of(*source, base.source);
    if (kept && options.keepResumeFile) {
        base.sourcePath = options.sourcePath;
        base.fileSystemChoice = options.recordedFileSystem;
        base.imageSectorSize = options.imageSectorSize;
        base.report = options.report;
        base.photoDates = options.photoDates;
        base.forceOutput = options.forceOutput;
        base.thorough.on = options.thorough;
        base.thorough.keepPartial = options.keepPartial;
        base.thorough.threads = options.decodeThreads;
        scanner.keepResumeFile(base);
    }
    // Taken up whether or not a resume file was asked for.
    if (options.resume)
        scanner.resumeFrom(*options.resume);
    return kept;
}

CScanner::Outcome CScanJob::run(CScanFrontEnd* frontEnd) {
    return scanner().run(frontEnd);
}
