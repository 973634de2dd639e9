#include "cli/CImagingCommand.h"

#include "cli/CCliOptions.h"
#include "cli/CExitStatus.h"
#include "cli/CTerminalImagingFrontEnd.h"
#include "imaging/CImagingJob.h"
#include "imaging/CRescueMapFile.h"
#include "output/CPrintableText.h"
#include "platform/CImageContainer.h"
#include "platform/CUnreadAreasDevice.h"
#include "volume/COpenFailureText.h"
#include "volume/CVolumeAccess.h"
#include "volume/CVolumeOpenError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "vallora-recover: %s\n", CPrintableText::of(message).c_str());
    return status;
}

} // namespace

int CImagingCommand::copy(CCliOptions& options) {
    std::shared_ptr<CFileDevice> opened;
    try {
        opened = CVolumeAccess::openVolumeDevice(options.source, options.sectorSize);
    } catch (const CVolumeOpenError& e) {
        return fail(kExitSourceError, COpenFailureText::cannotOpen(e.reason()));
    }
    tagScannedSource scanned;
    if (!tagScannedSource::ofDevice(*opened, scanned))
        return fail(kExitSourceError, "cannot examine the source " + options.source);
    std::shared_ptr<CDevice> source;
    try {
        source = CImageContainer::unwrap(std::move(opened));
    } catch (const CDeviceOpenError& e) {
        return fail(kExitSourceError, COpenFailureText::cannotOpen(e.what()));
    }
    CImagingJob::tagRequest request;
    request.image = options.imageFile;
    request.program = std::string("vallora-recover ") + VALLORA_VERSION;
    request.forceOutput = options.forceOutput;
    request.settings.retries = options.retries;
    CImagingJob job(source, scanned, request);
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
        CTerminalImagingFrontEnd frontEnd(!options.quiet && ::isatty(STDERR_FILENO));
        frontEnd.installInterruptHandler();
        result = job.run(&frontEnd);
    }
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
    return bad ? kExitUnreadable : kExitCompleted;
}

bool CImagingCommand::readThroughMap(const std::string& path, std::shared_ptr<CDevice>& device,
                                     std::string& error) {
    const std::filesystem::path image(path);
    const std::string folder = image.has_parent_path() ? image.parent_path().string() : ".";
    const std::string name = image.filename().string() + CRescueMapFile::kExtension;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return true; // a block device: nothing copied
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return true;
    CRescueMap map;
    const bool found = CRescueMapFile::load(folderFd, name, map, error);
    ::close(folderFd);
    if (!found) {
        if (error.empty())
            return true; // no map file
        error = "cannot read the map file " + path + CRescueMapFile::kExtension + ": " + error;
        return false;
    }
    if (!map.extendTo(device->byteSize())) {
        error = "the map file " + path + CRescueMapFile::kExtension + " covers " +
                std::to_string(map.size()) + " bytes, more than the image's " +
                std::to_string(device->byteSize());
        return false;
    }
    auto areas = CImagingJob::unreadAreas(map);
    uint64_t unread = 0;
    for (const auto& area : areas)
        unread += area.second - area.first;
    std::fprintf(stderr,
                 "Reading %s with its map file %s%s: %s in %zu areas were not read from the "
                 "source and count as unreadable sectors\n",
                 CPrintableText::of(path).c_str(), CPrintableText::of(path).c_str(),
                 CRescueMapFile::kExtension, CTerminalImagingFrontEnd::bytesText(unread).c_str(),
                 areas.size());
    if (!areas.empty())
        device = std::make_shared<CUnreadAreasDevice>(std::move(device), std::move(areas));
    return true;
}
