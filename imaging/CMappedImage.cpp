/*
 * Makes an image file read like the failing source it was copied from. apply() looks for the map
 * beside a regular-file path, loads it and extends it to the device's size. It then replaces
 * device by a CUnreadAreasDevice over the merged unread areas, and puts their count and byte total
 * into found.
 */
#include "imaging/CMappedImage.h"

#include "imaging/CImagingJob.h"
#include "imaging/CRescueMapFile.h"
#include "platform/CUnreadAreasDevice.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

bool CMappedImage::apply(const std::string& path, std::shared_ptr<CDevice>& device, tagFound& found,
                         std::string& error) {
    struct stat st {};
    // Anything that is not a regular file, or cannot be stat'ed, is read as it is, with no map.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return true; // a block device: nothing was copied
    const std::filesystem::path image(path);
    const std::string folder = image.has_parent_path() ? image.parent_path().string() : ".";
    const std::string name = image.filename().string() + CRescueMapFile::kExtension;
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return true;
    CRescueMap map;
    const bool loaded = CRescueMapFile::load(folderFd, name, map, error);
    ::close(folderFd);
    found.mapPath = path + CRescueMapFile::kExtension;
    if (!loaded) {
        if (error.empty())
            return true; // no map file
        error = "cannot read the map file " + found.mapPath + ": " + error;
        return false;
    }
    // A map shorter than the image leaves the rest untried.
    if (!map.extendTo(device->byteSize())) {
        error = "the map file " + found.mapPath + " covers " + std::to_string(map.size()) +
                " bytes, more than the image's " + std::to_string(device->byteSize());
        return false;
    }
    auto areas = CImagingJob::unreadAreas(map);
    found.mapped = true;
    found.unreadAreas = areas.size();
    for (const auto& area : areas)
        found.unreadBytes += area.second - area.first;
    // A map with every byte finished leaves device as it was.
    if (!areas.empty())
        device = std::make_shared<CUnreadAreasDevice>(std::move(device), std::move(areas));
    return true;
}
