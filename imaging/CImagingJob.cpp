/*
 * Prepares and runs one copy of a source into an image file kept beside its ddrescue-style map.
 * prepare() derives the image and map names and checks the folder. It then loads an existing map
 * or saves a new one, and only after that opens or creates the image and sizes it to the source.
 * run() needs a prepare() that returned true, because it uses the folder, the image descriptor and
 * the map that prepare() left. It hands CImager a saver that writes the map through that same
 * folder.
 */
#include "imaging/CImagingJob.h"

#include "imaging/CRescueMapFile.h"
#include "platform/CDevice.h"
#include "platform/CInvokingUser.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

CImagingJob::CImagingJob(std::shared_ptr<CDevice> sourceDevice, const tagScannedSource& source,
                         tagRequest chosen)
    : source(std::move(sourceDevice)), scanned(source), request(std::move(chosen)) {}

CImagingJob::~CImagingJob() {
    if (imageFd >= 0)
        ::close(imageFd);
}

bool CImagingJob::prepare() {
    const std::filesystem::path path(request.image);
    imageName = path.filename().string();
    // A path ending in a separator gives an empty name; each of these would name a folder, not a
    // file.
    if (imageName.empty() || imageName == "." || imageName == "..") {
        why = request.image + ": not a file name";
        return false;
    }
    mapName = imageName + ".map";
    const std::string folderPath = path.has_parent_path() ? path.parent_path().string() : ".";
    folder = std::make_unique<COutputFolder>(folderPath, scanned);
    if (!folder->usable(request.forceOutput)) {
        why = "the image cannot be written into " + folder->reason() +
              (folder->verdict() == COutputFolder::Verdict::Undetermined
                   ? " (--force-output writes there anyway)"
                   : "");
        return false;
    }
    if (folder->verdict() == COutputFolder::Verdict::Undetermined)
        warned = folder->reason() + "; writing the image there anyway";
    const int dir = folder->descriptor();
    const uint64_t size = source->byteSize();

    std::string error;
    // load() returns false with an empty error only when no map file exists, which starts a new
    // copy; any other failure refuses the job rather than starting over.
    const bool haveMap = CRescueMapFile::load(dir, mapName, rescueMap, error);
    if (!haveMap && !error.empty()) {
        why = "cannot continue from the map file " + mapPath() + ": " + error;
        return false;
    }
    // A shorter map gains an untried tail: a 1000-byte map on a 1500-byte source gets a 500-byte
    // NonTried block at 1000.
    if (haveMap && !rescueMap.extendTo(size)) {
        why = "the map file " + mapPath() + " covers " + std::to_string(rescueMap.size()) +
              " bytes, more than the " + std::to_string(size) + " bytes of " + source->path() +
              " (the map of another source?)";
        return false;
    }
    // A new copy saves its map before it creates the image, so that a copy
    // killed at any point leaves no image without a map.
    startTime = CRescueMapFile::timeText();
    if (!haveMap) {
        rescueMap = CRescueMap(size);
        // With AT_SYMLINK_NOFOLLOW even a dangling symlink under the name counts as existing.
        if (::faccessat(dir, imageName.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
            why = request.image + " exists and has no map file " + mapPath() +
                  " beside it: an existing image is never replaced (choose another name)";
            return false;
        }
        if (!CRescueMapFile::save(dir, mapName,
                                  CRescueMapFile::format(rescueMap, request.program, startTime),
                                  error)) {
            why = "cannot write the map file " + mapPath() + ": " + error;
            return false;
        }
    }
    // O_EXCL fails with EEXIST when anything took the name since the check above.
    imageFd = ::openat(dir, imageName.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
    const bool created = imageFd >= 0;
    // With a loaded map, EEXIST is the resume case, and the image is reopened without O_CREAT.
    if (!created && errno == EEXIST) {
        if (!haveMap) {
            // Made meanwhile by somebody else: not ours to write.
            ::unlinkat(dir, mapName.c_str(), 0);
            why = request.image + " exists: an existing image is never replaced";
            return false;
        }
        imageFd = ::openat(dir, imageName.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    }
    if (imageFd < 0) {
        why = "cannot open " + request.image + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(imageFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = request.image + ": not a regular file";
        return false;
    }
    // A source that is a plain file could be named as its own image through another path;
    // comparing device and inode catches that.
    if (!scanned.blockDevice && st.st_dev == scanned.device && st.st_ino == scanned.inode) {
        why = request.image + " is the source itself";
        return false;
    }
    // A new image with a map that claims finished bytes means the earlier image was lost. Going on
    // would leave zeros where the map says data was read, so the file just made is removed.
    if (created && haveMap && rescueMap.bytesWith(CRescueMap::Status::Finished) > 0) {
        ::unlinkat(dir, imageName.c_str(), 0);
        why = "the map file " + mapPath() + " says " +
              std::to_string(rescueMap.bytesWith(CRescueMap::Status::Finished)) +
              " bytes were copied into " + request.image + ", which is missing";
        return false;
    }
    resumed = haveMap;
    // As large as the source; the areas not read stay holes (zeros).
    if (uint64_t(st.st_size) < size && ::ftruncate(imageFd, off_t(size)) != 0) {
        why = "cannot size " + request.image + ": " + std::strerror(errno);
        return false;
    }
    tagInvokingUser user;
    // Only an image this job created is handed to the invoking user, and a failure to do so only
    // warns.
    if (created && CInvokingUser::find(user) && ::fchown(imageFd, user.uid, user.gid) != 0)
        warned = "cannot hand " + request.image + " to " + user.name;
    return true;
}

CImagingJob::Result CImagingJob::run(CImagingFrontEnd* frontEnd) {
    const int dir = folder->descriptor();
    bool mapHanded = false;
    // mapHanded is set after the first successful save, so handing the map to the invoking user is
    // tried once, whether or not fchown worked.
    auto save = [&](const CRescueMap& map, std::string& error) {
        if (!CRescueMapFile::save(dir, mapName,
                                  CRescueMapFile::format(map, request.program, startTime), error))
            return false;
        tagInvokingUser user;
        if (!mapHanded && CInvokingUser::find(user)) {
            const int fd = ::openat(dir, mapName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0) {
                if (::fchown(fd, user.uid, user.gid) != 0) {
                    // Left to root: the copy goes on all the same.
                }
                ::close(fd);
            }
        }
        mapHanded = true;
        return true;
    };
    CImager imager(*source, imageFd, rescueMap, save, request.settings);
    const CImager::Outcome outcome = imager.run(frontEnd);
    why = imager.failure();
    switch (outcome) {
    case CImager::Outcome::Finished:
        return Result::Finished;
    case CImager::Outcome::Stopped:
        return Result::Stopped;
    case CImager::Outcome::SourceLost:
        return Result::SourceLost;
    case CImager::Outcome::Failed:
        break;
    }
    return Result::Failed;
}

uint64_t CImagingJob::unreadBytes() const {
    return rescueMap.size() - rescueMap.bytesWith(CRescueMap::Status::Finished);
}

// Unfinished neighbours differ in status, so runs of them are joined: blocks [0,100)+, [100,150)-,
// [150,200)? and [200,300)+ give the single area (100, 200).
std::vector<std::pair<uint64_t, uint64_t>> CImagingJob::unreadAreas(const CRescueMap& map) {
    std::vector<std::pair<uint64_t, uint64_t>> areas;
    for (const CRescueMap::tagBlock& block : map.blocks()) {
        if (block.status == CRescueMap::Status::Finished)
            continue;
        if (!areas.empty() && areas.back().second == block.pos)
            areas.back().second = block.end();
        else
            areas.push_back({block.pos, block.end()});
    }
    return areas;
}
