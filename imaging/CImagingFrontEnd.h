#pragma once

#include "imaging/CRescueMap.h"

#include <cstdint>

// Where a copy stands, as a front end shows it.
struct tagImagingProgress {
    CRescueMap::Phase phase = CRescueMap::Phase::Copying;
    uint32_t pass = 1;     // the pass within the phase
    uint64_t position = 0; // the byte the copy reads next
    uint64_t size = 0;     // bytes of the source
    // Bytes, and areas (blocks of the map), by status.
    uint64_t finished = 0;
    uint64_t nonTried = 0;
    uint64_t nonTrimmed = 0;
    uint64_t nonScraped = 0;
    uint64_t bad = 0;
    uint64_t badAreas = 0;
    uint64_t skippedAreas = 0;  // non-tried, non-trimmed and non-scraped areas
    uint64_t passBytesRead = 0; // bytes read into the image in this pass
    uint64_t readErrors = 0;    // reads that failed in this run
    double elapsedSeconds = 0;
    double secondsLeft = -1; // -1: not known yet
};

// The user of a copy (CImager): sees its progress and may stop it.
class CImagingFrontEnd {
public:
    virtual ~CImagingFrontEnd() = default;
    // Called a few times a second, and at every change of pass.
    virtual void imagingProgress(const tagImagingProgress& progress) = 0;
    // True once the user asked the copy to stop (it saves its map and returns).
    virtual bool imagingStopRequested() = 0;
};
