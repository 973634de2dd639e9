#pragma once

#include <memory>
#include <string>

class CCliOptions;
class CDevice;

// vallora-recover's --image-first and --image-only: the copy of the source
// into an image file (CImagingJob), and the sweep of an image file through
// the map file beside it.
class CImagingCommand {
public:
    // Copies options.source into options.imageFile; returns the exit status
    // (kExitCompleted or kExitUnreadable when every area was tried). For
    // --image-first the options then name the image as the source to sweep.
    static int copy(CCliOptions& options);
    // When the image file path has a map file beside it (path + ".map"),
    // device becomes the image read with the map's unread areas failing.
    // False with why when the map cannot be read or does not fit.
    static bool readThroughMap(const std::string& path, std::shared_ptr<CDevice>& device,
                               std::string& error);
};
