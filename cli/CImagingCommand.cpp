/*
 * Runs the copy of a source into an image file and prepares the later sweep of such an image. copy
 * opens the source through CScanJob::openSource and hands it, with the options, to a CImagingJob.
 * It runs that job under a terminal front end with an interrupt handler, prints how much was read,
 * and turns the job's result into an exit status. Only a finished job rewrites options.source and
 * options.sectorSize, so the caller's sweep then reads the image as if it were the source.
 * readThroughMap lets CMappedImage replace the device with one that reads the image through its
 * map file.
 */
#include "cli/CImagingCommand.h"

#include "cli/CCliOptions.h"
#include "cli/CExitStatus.h"
#include "cli/CTerminalImagingFrontEnd.h"
#include "imaging/CImagingJob.h"
#include "imaging/CMappedImage.h"
#include "output/CPrintableText.h"
#include "scan/CScanJob.h"
#include "volume/COpenFailureText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Prints the message escaped through CPrintableText and hands back the status, so a caller can
// return fail(...) in one statement.
int fail(int status, const std::string& message) {
    std::fprintf(stderr, "vallora-recover: %s\n", CPrintableText::of(message).c_str());
    return status;
}

} // namespace

int CImagingCommand::copy(CCliOptions& options) {
    std::shared_ptr<CDevice> source;
    tagScannedSource scanned;
    std::string reason;
    // openSource fills source, scanned and reason. Examine, where the source cannot be examined,
    // gets its own message; any other failure gets the open-failure text built from reason.
    const CScanJob::Failure failure =
        CScanJob::openSource(options.source, options.sectorSize, source, scanned, reason);
    if (failure == CScanJob::Failure::Examine)
        return fail(kExitSourceError, "cannot examine the source " + options.source);
    if (failure != CScanJob::Failure::None)
        return fail(kExitSourceError, COpenFailureText::cannotOpen(reason));
    // The request carries the image path, a program string ending in VALLORA_VERSION, the force
    // flag and the retry count, which is the number of passes over bad sectors.
    CImagingJob::tagRequest request;
    request.image = options.imageFile;
    request.program = std::string("vallora-recover ") + VALLORA_VERSION;
    request.forceOutput = options.forceOutput;
    request.settings.retries = options.retries;
    CImagingJob job(source, scanned, request);
    // prepare runs before any byte is copied; a refusal exits with kExitOutputRefused and leaves
    // the options untouched.
    if (!job.prepare())
        return fail(kExitOutputRefused, job.reason());
    if (!job.warning().empty())
        std::fprintf(stderr, "vallora-recover: warning: %s\n",
                     CPrintableText::of(job.warning()).c_str());
    std::fprintf(
        stderr, "%s %s into %s (map file %s)\n", job.continuing() ? "Going on copying" : "Copying",
        CPrintableText::of(options.source).c_str(), CPrintableText::of(options.imageFile).c_str(),
        CPrintableText::of(job.mapPath()).c_str());
    CImagingJob::Result result;
    {
        // Progress is drawn only when --quiet is off and stderr is a terminal. The front end lives
        // only inside this block.
        CTerminalImagingFrontEnd frontEnd(!options.quiet && ::isatty(STDERR_FILENO));
        frontEnd.installInterruptHandler();
        result = job.run(&frontEnd);
    }
    // The summary sets the map's Finished bytes against its whole size; the unread part and its
    // count of areas are added only when some bytes were not read.
    const CRescueMap& map = job.map();
    const uint64_t bad = job.unreadBytes();
    std::fprintf(
        stderr, "Read %s of %s into %s",
        CTerminalImagingFrontEnd::bytesText(map.bytesWith(CRescueMap::Status::Finished)).c_str(),
        CTerminalImagingFrontEnd::bytesText(map.size()).c_str(),
        CPrintableText::of(options.imageFile).c_str());
    if (bad)
        std::fprintf(stderr, "; %s in %zu areas not read",
                     CTerminalImagingFrontEnd::bytesText(bad).c_str(),
                     CImagingJob::unreadAreas(map).size());
    std::fprintf(stderr, ".\n");
    // Only Finished falls through to the lines below. Every other result returns its own status
    // with options unchanged, so the caller does not sweep the image.
    switch (result) {
    case CImagingJob::Result::Finished:
        break;
    case CImagingJob::Result::Stopped:
        std::fprintf(stderr, "The copy stopped; the same command goes on where it stopped.\n");
        return kExitStopped;
    case CImagingJob::Result::SourceLost:
        return fail(kExitSourceError, options.source + " went away during the copy (" +
                                          job.reason() +
                                          "); the same command goes on where it stopped");
    case CImagingJob::Result::ImageRefused:
        return fail(kExitOutputRefused, job.reason());
    case CImagingJob::Result::Failed:
        return fail(kExitWriteFailures, job.reason());
    }
    // The sweep reads the copy, sector for sector as the source was.
    options.sectorSize = source->sectorSize();
    options.source = options.imageFile;
    // Unread bytes give kExitUnreadable, which the caller still accepts as a copy worth sweeping.
    return bad ? kExitUnreadable : kExitCompleted;
}

bool CImagingCommand::readThroughMap(const std::string& path, std::shared_ptr<CDevice>& device,
                                     std::string& error) {
    CMappedImage::tagFound found;
    if (!CMappedImage::apply(path, device, found, error))
        return false;
    // The note is printed only when found.mapped is set; without it the call still succeeds and
    // leaves device as it was handed in.
    if (found.mapped)
        std::fprintf(stderr,
                     "Reading %s with its map file %s: %s in %llu areas were not read from the "
                     "source and count as unreadable sectors\n",
                     CPrintableText::of(path).c_str(), CPrintableText::of(found.mapPath).c_str(),
                     CTerminalImagingFrontEnd::bytesText(found.unreadBytes).c_str(),
                     static_cast<unsigned long long>(found.unreadAreas));
    return true;
}
