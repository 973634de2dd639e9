/*
 * Drives one run of the recovery command, from the command line to an exit status. run parses the
 * options and may first copy the source into an image. With --resume it loads the interrupted
 * sweep's options. It then has a CScanJob open the source, check the output folder and any resume
 * file there, detect and build the volume access, and prepare and run the CScanner under a
 * CTerminalFrontEnd. After the sweep it reports unreadable sectors, a dead or lost source, renamed
 * files and the report, and picks the exit status in a fixed order of precedence.
 */
#include "cli/CRecoverCommand.h"

#include "cli/CCliOptions.h"
#include "cli/CExitStatus.h"
#ifndef _WIN32
#include "cli/CImagingCommand.h"
#endif
#include "cli/CTerminalFrontEnd.h"
#include "output/CPrintableText.h"
#include "output/CResumeFile.h"
#include "platform/CFolderDescriptor.h"
#include "platform/COutputFolder.h"
#include "scan/CScanJob.h"
#include "scan/CScanner.h"
#include "volume/COpenFailureText.h"
#include "volume/CVolumeAccess.h"
#include "volume/CVolumeOpener.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

#ifdef _WIN32
#include "platform/win32/CWinDevicePath.h"
#include "platform/win32/CWinText.h"
#endif

namespace {

// Messages may carry what a resume file or a source holds: printed escaped.
int fail(int status, const std::string& message) {
    // The status is handed back so every caller can write return fail(...).
    std::fprintf(stderr, "vallora-recover: %s\n", CPrintableText::of(message).c_str());
    return status;
}

// The unreadable sector ranges, a few on one line.
void reportUnreadableRanges(const CScanner& scanner) {
    // At most kShown ranges are listed; each range is a first and a last sector, and a single
    // sector is shown alone. For example, (10,10) and (40,47) give " 10, 40-47", and ten ranges
    // add " and 2 more ranges".
    constexpr size_t kShown = 8;
    const auto& ranges = scanner.unreadableRanges();
    if (ranges.empty())
        return;
    std::string line = "vallora-recover: unreadable sectors:";
    for (size_t i = 0; i < ranges.size() && i < kShown; ++i)
        line += (i ? ", " : " ") + std::to_string(ranges[i].first) +
                (ranges[i].second != ranges[i].first ? "-" + std::to_string(ranges[i].second)
                                                     : std::string());
    if (ranges.size() > kShown)
        line += " and " + std::to_string(ranges.size() - kShown) + " more ranges";
    std::fprintf(stderr, "%s\n", line.c_str());
}

// The output folder's resume file, as a person names it.
std::string resumeFilePath(const CCliOptions& options) {
#ifdef _WIN32
    // The path is only used in messages; the file itself is read through the folder's descriptor.
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    return options.outputDir + separator + CResumeFile::kFileName;
}

// --resume: the interrupted sweep's options and source, from the resume
// file in the output folder. kExitCompleted when it was read.
int loadResumeFile(CCliOptions& options, tagResumeState& state) {
    std::string error;
    // The descriptor is closed right after the read and before any branch on the result, so every
    // return below finds it already closed.
    const int folderFd = CFolderDescriptor::open(options.outputDir, error);
    if (folderFd < 0)
        return fail(kExitOutputRefused, options.outputDir + ": " + error);
    const CResumeFile::ReadResult result = CResumeFile::read(folderFd, state, error);
    CFolderDescriptor::close(folderFd);
    const std::string file = resumeFilePath(options);
    // Missing and Damaged both refuse the output folder, but each gets its own message: Missing
    // names the file that was looked for, and Damaged gives the reader's error.
    if (result == CResumeFile::ReadResult::Missing)
        return fail(kExitOutputRefused,
                    options.outputDir + " holds no interrupted sweep to resume (no " + file + ")");
    if (result == CResumeFile::ReadResult::Damaged)
        return fail(kExitOutputRefused, "cannot resume from " + file + ": " + error);
    // A thorough sweep goes on thoroughly, with its own options; the
    // threads may be chosen anew (the files written are the same).
    const tagResumeThorough& thorough = state.thorough;
    // Asking for --thorough or --threads on a sweep that was not thorough is a usage error. When
    // both were given, the message names --thorough.
    if ((options.thorough || options.threads > 0) && !thorough.on)
        return fail(kExitUsage, "the sweep interrupted in " + options.outputDir +
                                    " is not a thorough one: --resume takes it up without " +
                                    (options.thorough ? "--thorough" : "--threads"));
    // --keep-partial cannot be added on resume; it may be left out, because the next lines restore
    // it from the file.
    if (options.keepPartial && !thorough.keepPartial)
        return fail(kExitUsage, "the thorough sweep interrupted in " + options.outputDir +
                                    " was started without --keep-partial");
    // From here the resume file's values replace the ones given: thorough, keepPartial, file
    // system, sector size, report and photo dates. Threads are taken from the file only when none
    // were given, and the source only when it is empty. forceOutput is set if either the command
    // line or the file set it. The report stays off in a build without report support.
    options.thorough = thorough.on;
    options.keepPartial = thorough.keepPartial;
    if (options.threads == 0)
        options.threads = thorough.threads;
    if (options.source.empty())
        options.source = state.sourcePath;
    options.fileSystem = state.fileSystemChoice;
    options.sectorSize = state.imageSectorSize;
    options.report = state.report && VALLORA_WITH_REPORT;
    options.photoDates = state.photoDates;
    options.forceOutput = options.forceOutput || state.forceOutput;
    return kExitCompleted;
}

// Whether the output folder's resume file belongs to this source: a resumed
// sweep needs it to; a new one only says that it starts over.
int checkResumeFile(const CCliOptions& options, const CResumeFile::tagCheck& check) {
    const std::string file = resumeFilePath(options);
    // A new sweep never stops here. A resume file of this same source only draws a note with its
    // swept share, for example "37.50%", and the sweep starts from sector zero.
    if (!options.resume) {
        if (check.verdict == CResumeFile::Verdict::ThisSource) {
            char swept[32];
            std::snprintf(swept, sizeof swept, "%.2f%%", CResumeFile::sweptPercent(check.state));
            std::fprintf(stderr,
                         "vallora-recover: %s holds an interrupted sweep of %s (%s swept); this "
                         "sweep starts from the beginning ('vallora-recover --resume %s' takes "
                         "that one up)\n",
                         options.outputDir.c_str(), CPrintableText::of(options.source).c_str(),
                         swept, options.outputDir.c_str());
        }
        return kExitCompleted;
    }
    // A resumed sweep goes on only for ThisSource. OtherSource is a source error and Damaged is a
    // refusal. None, meaning no file now, reaches "went away", because loadResumeFile read the
    // file earlier in this run.
    switch (check.verdict) {
    case CResumeFile::Verdict::ThisSource:
        return kExitCompleted;
    case CResumeFile::Verdict::OtherSource:
        return fail(kExitSourceError, options.source +
                                          " is not the source of the interrupted sweep in " +
                                          options.outputDir + ": " + check.reason +
                                          " (vallora-recover --resume SOURCE OUTPUT_DIR names it)");
    case CResumeFile::Verdict::Damaged:
        return fail(kExitOutputRefused, "cannot resume from " + file + ": " + check.reason);
    case CResumeFile::Verdict::None:
        break;
    }
    return fail(kExitOutputRefused, file + " went away");
}

// The source as a resumed sweep names it: an image file's path made
// absolute (the sweep may be taken up from elsewhere); on Windows a drive
// or device as given.
std::string absoluteSource(const std::string& source) {
    std::error_code ignored;
#ifdef _WIN32
    // A drive or device path, which resolve flags through device, is returned unchanged.
    bool device = false;
    CWinDevicePath::resolve(source, device);
    if (device)
        return source;
    // The path is widened for the filesystem call and then narrowed back.
    const std::filesystem::path path(CWinText::widen(source));
    const std::string absolute =
        CWinText::narrow(std::filesystem::absolute(path, ignored).wstring());
#else
    const std::string absolute = std::filesystem::absolute(source, ignored).string();
#endif
    // Errors from absolute() are ignored; an empty result falls back to the source as given.
    return absolute.empty() ? source : absolute;
}

// The default mode keeps a resume file in the output folder while it
// sweeps (not the thorough mode).
} // namespace

int CRecoverCommand::run(int argc, char** argv) {
    CCliOptions options;
    std::string error;
    // A parse error ends the run with kExitUsage before --help or --version are looked at.
    if (!options.parse(argc, argv, error))
        return fail(kExitUsage, error + " (try 'vallora-recover --help')");
    if (options.showHelp) {
        std::fputs(CCliOptions::helpText().c_str(), stdout);
        return kExitCompleted;
    }
    if (options.showVersion) {
        std::printf("vallora-recover %s\n", VALLORA_VERSION);
        return kExitCompleted;
    }

    // --image-first and --image-only copy the source into an image file
    // first; the sweep then reads that image.
#ifndef _WIN32
    if (options.imaging != CCliOptions::Imaging::None) {
        // copy may repoint options.source and sectorSize at the image. --image-only always ends
        // with the copy's status. --image-first goes on to the sweep only after kExitCompleted or
        // kExitUnreadable.
        const int copyStatus = CImagingCommand::copy(options);
        if (options.imaging == CCliOptions::Imaging::Only ||
            (copyStatus != kExitCompleted && copyStatus != kExitUnreadable))
            return copyStatus;
    }
#endif

    tagResumeState resumeState;
    // This must come before job.open, because with --resume the source and the sector size may
    // come from the resume file.
    if (options.resume) {
        const int status = loadResumeFile(options, resumeState);
        if (status != kExitCompleted)
            return status;
    }

    CScanJob job;
    // An Examine failure prints the source's name; any other open failure prints the text built
    // from the job's reason.
    if (!job.open(options.source, options.sectorSize)) {
        if (job.failure() == CScanJob::Failure::Examine)
            return fail(kExitSourceError, "cannot examine the source " + options.source);
        return fail(kExitSourceError, COpenFailureText::cannotOpen(job.reason()));
    }
#ifndef _WIN32
    // An image copied from a failing source is read with its map: what the
    // copy could not read is unreadable, not zeros.
    if (!CImagingCommand::readThroughMap(options.source, job.device(), error))
        return fail(kExitSourceError, error);
#endif
    // An Undetermined verdict is the only one whose refusal adds the --force-output hint, and the
    // only one that draws the warning below when writing goes ahead.
    const COutputFolder& folder = job.checkFolder(options.outputDir);
    if (!folder.usable(options.forceOutput))
        return fail(kExitOutputRefused,
                    folder.reason() + (folder.verdict() == COutputFolder::Verdict::Undetermined
                                           ? " (--force-output writes there anyway)"
                                           : ""));
    if (folder.verdict() == COutputFolder::Verdict::Undetermined)
        std::fprintf(stderr,
                     "vallora-recover: warning: %s; writing there anyway (--force-output)\n",
                     folder.reason().c_str());

    // inspectResume reads the folder's resume file through its descriptor; checkResumeFile decides
    // whether that ends the run.
    if (const int status = checkResumeFile(options, job.inspectResume(folder.descriptor()));
        status != kExitCompleted)
        return status;

    // resolve turns the requested choice into a kind, using what detect found for Auto. A failed
    // build suggests --fs raw unless raw was already the kind.
    job.detect();
    if (!job.build(job.resolve(options.fileSystem))) {
        const bool raw = job.kind() == CVolumeOpener::Kind::Raw;
        return fail(kExitSourceError,
                    COpenFailureText::cannotRead(options.source, job.kind(), job.reason()) +
                        (raw ? "" : " (--fs raw sweeps every sector)"));
    }
    // A resume state that does not fit the built volume is refused before the scanner is prepared.
    if (options.resume && !job.fits(resumeState))
        return fail(kExitOutputRefused, "cannot resume from " + options.outputDir + "/" +
                                            CResumeFile::kFileName + ": " + job.reason());
    std::fprintf(stderr, "Sweeping %s\n%s", CPrintableText::of(options.source).c_str(),
                 job.describe().c_str());
    // The access's own warning is in the description above.
    const std::string fallback = job.rawFallback();
    if (!fallback.empty())
        std::fprintf(stderr, "vallora-recover: warning: %s\n", fallback.c_str());

    // The front end shows cluster positions as sectors and so needs both sizes. Progress is drawn
    // only when --quiet is off and stderr is a terminal.
    CTerminalFrontEnd frontEnd(options.outputDir, job.access().getClusterSize(),
                               job.access().getSectorSize(),
                               !options.quiet && ::isatty(STDERR_FILENO));
    CTerminalFrontEnd::installInterruptHandler();
    CScanner& scanner = job.scanner();
    frontEnd.attach(&scanner);
    tagScanJobOptions prepared;
    prepared.program = "vallora-recover";
    // The source is recorded as an absolute path, so a later --resume run from another working
    // directory can find it.
    prepared.sourcePath = absoluteSource(options.source);
    prepared.recordedFileSystem = options.fileSystem;
    prepared.imageSectorSize = options.sectorSize;
    prepared.folderFd = folder.descriptor();
    prepared.thorough = options.thorough;
    prepared.keepPartial = options.keepPartial;
    prepared.decodeThreads = options.threads;
    prepared.report = options.report;
    prepared.photoDates = options.photoDates;
    prepared.forceOutput = options.forceOutput;
    // resume points at the loaded state only for --resume; nullptr starts a fresh sweep.
    prepared.resume = options.resume ? &resumeState : nullptr;
    // A false result still lets the sweep run; it only cannot be resumed later.
    if (!job.prepare(prepared))
        std::fprintf(stderr,
                     "vallora-recover: warning: the start of %s cannot be read; this "
                     "sweep cannot be resumed\n",
                     CPrintableText::of(options.source).c_str());
    // The images waiting to be written are the state's pending images plus its thorough photos.
    if (options.resume) {
        std::fprintf(stderr,
                     "Resuming the sweep at sector %llu (%.2f%% swept, %zu images found "
                     "and not written yet)\n",
                     static_cast<unsigned long long>(resumeState.nextSector),
                     CResumeFile::sweptPercent(resumeState),
                     resumeState.pending.size() + resumeState.thorough.photos.size());
    }
    const CScanner::Outcome outcome = job.run(&frontEnd);
    // A resume failure outranks the hint: the hint is printed only when no failure was recorded
    // and a resume file was left behind.
    if (!scanner.resumeFailure().empty())
        std::fprintf(stderr, "vallora-recover: warning: %s; this sweep cannot be resumed\n",
                     scanner.resumeFailure().c_str());
    else if (scanner.resumeFileLeft())
        std::fprintf(stderr,
                     "The sweep can be taken up where it stopped: vallora-recover --resume %s\n",
                     options.outputDir.c_str());

    // The share is guarded against a total of zero. For example, 2048 unreadable sectors out of
    // 1,000,000 print 0.20%.
    if (scanner.unreadableSectors() > 0)
        std::fprintf(stderr,
                     "vallora-recover: %llu sectors could not be read and were skipped (%.2f%% "
                     "of the volume)\n",
                     static_cast<unsigned long long>(scanner.unreadableSectors()),
                     scanner.totalSectors() ? double(scanner.unreadableSectors()) * 100 /
                                                  double(scanner.totalSectors())
                                            : 0.0);
    reportUnreadableRanges(scanner);
    // A dead source is reported instead of a lost one; the dead stretch is shown in MiB by
    // shifting its byte count right by 20.
    if (scanner.sourceDead())
        std::fprintf(stderr,
                     "vallora-recover: every read of %s failed over %llu MiB (a dead card or a "
                     "failing reader?); the sweep ended early\n",
                     CPrintableText::of(options.source).c_str(),
                     static_cast<unsigned long long>(CScanner::kDeadStretchBytes >> 20));
    else if (scanner.sourceLost())
        std::fprintf(stderr,
                     "vallora-recover: %s went away during the sweep (unplugged?); the "
                     "sweep ended early\n",
                     CPrintableText::of(options.source).c_str());
    // An abandoned sweep returns before the summary. The images not saved are found minus written,
    // for example 12 found and 5 written leaves 7.
    if (outcome == CScanner::Outcome::Abandoned) {
        // Photos are written as they are found: those stay.
        if (scanner.filesWritten() == 0)
            std::fprintf(stderr, "Scan abandoned: nothing was written.\n");
        else
            std::fprintf(stderr,
                         "Scan abandoned: the %u images written into %s while sweeping stay "
                         "there; nothing more was written (%u of %u images found are not "
                         "saved).\n",
                         scanner.filesWritten(), options.outputDir.c_str(),
                         scanner.filesFound() - scanner.filesWritten(), scanner.filesFound());
        return kExitAbandoned;
    }
    // Abandoning during the writing phase gets the same status, with written and found counts in
    // place of the summary.
    if (scanner.abandonedWhileWriting()) {
        std::fprintf(stderr,
                     "Scan abandoned while writing: %u of %u images were written into %s; the "
                     "file in progress, if any, was removed.\n",
                     scanner.filesWritten(), scanner.filesFound(), options.outputDir.c_str());
        return kExitAbandoned;
    }
    for (const auto& file : scanner.renamedFiles())
        std::fprintf(stderr, "vallora-recover: %s/%s was taken by another file; saved as %s\n",
                     options.outputDir.c_str(), file.fileName.c_str(), file.savedName.c_str());
    // A report failure is printed. Otherwise, a report under another name means the existing file
    // of the standard name was kept.
    if (!scanner.reportFailure().empty())
        std::fprintf(stderr, "vallora-recover: %s not written: %s\n", CDfxmlReport::kFileName,
                     scanner.reportFailure().c_str());
    else if (!scanner.reportName().empty() && scanner.reportName() != CDfxmlReport::kFileName)
        std::fprintf(stderr, "vallora-recover: %s/%s is kept; this run's report is %s\n",
                     options.outputDir.c_str(), CDfxmlReport::kFileName,
                     scanner.reportName().c_str());
    const size_t failed = scanner.writeFailures().size();
    // What an interrupted run wrote earlier is added to both counts, so a resumed run prints
    // totals. For example, 40 before plus 10 of 12 found prints "Recovered 50 of 52".
    const uint32_t before = scanner.filesWrittenBefore();
    std::fprintf(stderr, "Recovered %u of %u images into %s", scanner.filesWritten() + before,
                 scanner.filesFound() + before, options.outputDir.c_str());
    if (!scanner.renamedFiles().empty())
        std::fprintf(stderr, "; %zu under a new name (no file is replaced)",
                     scanner.renamedFiles().size());
    if (scanner.identicalFiles() > 0)
        std::fprintf(stderr, "; %u were there already with the same bytes and not written again",
                     scanner.identicalFiles());
    if (failed)
        std::fprintf(stderr, "; %zu could not be written (listed above)", failed);
    std::fprintf(stderr, ".\n");
    // Duplicate skipping is reported only in thorough mode, and partial images only with
    // --keep-partial.
    if (options.thorough && scanner.duplicatesSkipped() > 0)
        std::fprintf(stderr, "%u photos equal to one already recovered were not written again.\n",
                     scanner.duplicatesSkipped());
    if (options.keepPartial && scanner.partialFilesWritten() > 0)
        std::fprintf(stderr, "%u partial images written into %s/%s.\n",
                     scanner.partialFilesWritten(), options.outputDir.c_str(),
                     CScanner::kPartialFolder);
    // The status follows this order: a lost source first; then any write failure, any image found
    // but not written, or a failed report; then Stopped; then unreadable sectors; then completed.
    if (scanner.sourceLost())
        return kExitSourceError;
    // Any found image missing from the folder is a failure, stopped or not.
    if (failed || scanner.filesWritten() < scanner.filesFound() || !scanner.reportFailure().empty())
        return kExitWriteFailures;
    if (outcome == CScanner::Outcome::Stopped)
        return kExitStopped;
    if (scanner.unreadableSectors() > 0)
        return kExitUnreadable;
    return kExitCompleted;
}
