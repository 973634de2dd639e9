#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CDevice;

// An image file copied from a failing source, swept with the map file
// beside it (its name + ".map", in GNU ddrescue's format): the areas the map
// does not mark as finished fail to read, as they did on the source, so the
// sweep counts them as unreadable instead of taking the image's zeros for
// data. Both front ends open their sources through it.
class CMappedImage {
public:
    struct tagFound {
        bool mapped = false; // a map file was found and applied
        std::string mapPath;
        uint64_t unreadBytes = 0;
        uint64_t unreadAreas = 0;
    };
    // When path is a regular file with a map file beside it, device becomes
    // the image read through the map. False with why when the map cannot be
    // read or covers more than the image.
    static bool apply(const std::string& path, std::shared_ptr<CDevice>& device, tagFound& found,
                      std::string& error);
};
