#pragma once

#include "imaging/CImager.h"
#include "imaging/CRescueMap.h"

#include "platform/COutputFolder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CDevice;

// One copy of a source into an image file, as both front ends start it:
// the image's folder is checked as an output folder is (it may not lie on
// the source), an existing image is never replaced, only continued with its
// map file (the image's name + ".map", in GNU ddrescue's format), and the
// copy (CImager) keeps that map as it goes.
class CImagingJob {
public:
    enum class Result {
        Finished,     // every area tried; unreadBytes() may be non-zero
        Stopped,      // stopped by the user; the map tells where to go on
        SourceLost,   // the source went away
        ImageRefused, // the image or map cannot be used (reason())
        Failed,       // the image or map could not be written (reason())
    };
    struct tagRequest {
        std::string image;        // the image file to write or continue
        std::string program;      // named in the map's comments
        bool forceOutput = false; // accept a folder whose disks cannot be determined
        CImager::tagSettings settings;
    };

    CImagingJob(std::shared_ptr<CDevice> source, const tagScannedSource& scanned,
                tagRequest request);
    ~CImagingJob();
    CImagingJob(const CImagingJob&) = delete;
    CImagingJob& operator=(const CImagingJob&) = delete;

    // Checks the folder and opens (or creates) the image and its map. False
    // with reason() when refused; a warning() may be left when accepted.
    bool prepare();
    // True when prepare() found a map to continue.
    bool continuing() const { return resumed; }
    Result run(CImagingFrontEnd* frontEnd);

    const std::string& reason() const { return why; }
    const std::string& warning() const { return warned; }
    const CRescueMap& map() const { return rescueMap; }
    std::string mapPath() const { return mapPathOf(request.image); }
    uint64_t unreadBytes() const;

    static std::string mapPathOf(const std::string& image) { return image + ".map"; }
    // The byte ranges a map says were not read (anything not finished), in order.
    static std::vector<std::pair<uint64_t, uint64_t>> unreadAreas(const CRescueMap& map);

private:
    std::shared_ptr<CDevice> source;
    tagScannedSource scanned;
    tagRequest request;
    std::unique_ptr<COutputFolder> folder;
    std::string imageName;
    std::string mapName;
    int imageFd = -1;
    bool resumed = false;
    CRescueMap rescueMap;
    std::string startTime;
    std::string why;
    std::string warned;
};
