#pragma once

#include "carve/CBaseFile.h"
#include "carve/tagCarveCheckpoint.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One carving mode, as the sweep sees it. The sweep feeds it the sectors of
// the free space in order, tells it where the stream breaks and when it is
// over; the mode says which file it follows and hands over the photos it
// found, the partial files it kept and the duplicates it skipped. Which
// modes a build has is known to CCarverFactory alone.
class CCarver {
public:
    // What the sweep's user asks for: go on, stop the sweep (and write what
    // was found), or abandon (write nothing more).
    enum class StopRequest { Running, StopAndWrite, Abandon };
    // What a mode is given by the sweep: the user's stop request, and a
    // call on the sweep's thread for every new photo.
    struct tagHooks {
        std::function<StopRequest()> stopRequest;
        std::function<void()> onPhoto;
    };

    virtual ~CCarver() = default;

    // True when a photo is followed from one run of free clusters to the
    // next over the used clusters between them; else such a gap breaks the
    // stream (breakStream).
    virtual bool followsOverGaps() const = 0;
    // True when a photo is known the moment its last sector is fed, with
    // its sectors in hand: onPhoto is called then, and takePhotos gives it
    // at once. Else photos are proven later (decoded), and taken after each
    // run.
    virtual bool photosInHand() const = 0;
    // True when the sweep's place can be recorded and the sweep taken up
    // there later (the resume file).
    virtual bool resumable() const = 0;
    // A mode that keeps its own checkpoints (the thorough mode): when the
    // sweep's place may be recorded now, waits until every file found
    // before is decided and fills point; false when it may not (the file
    // followed began inside another one). The photos it lets go meanwhile
    // are taken with takePhotos before point is read.
    virtual bool settleForCheckpoint() { return false; }
    virtual void checkpoint(tagCarveCheckpoint& point) { (void)point; }
    // Takes a sweep up at such a checkpoint, before the first sector is fed.
    virtual void takeUp(const tagCarveCheckpoint& point) { (void)point; }

    // One sector; bytes is followed in memory by at least four readable
    // bytes, the next sector's when it belongs to the same stretch.
    virtual void feedSector(uint64_t sector, const unsigned char* bytes) = 0;
    // count consecutive sectors, the one after them readable behind them.
    virtual void feedSectors(uint64_t first, uint64_t count, const unsigned char* bytes) = 0;
    // The next sector does not continue the stream.
    virtual void breakStream() = 0;
    // The sweep is over: what is still being proven is finished (an
    // abandon request cancels it instead).
    virtual void finish() = 0;

    // The file being followed, whose sectors the sweep keeps in hand and
    // whose first sector a resumed sweep starts from; null when none is
    // (or the mode follows none).
    virtual const CBaseFile* followed() const = 0;
    // Moves the photos found and not taken yet into photos, in the order
    // they were found; holdListed keeps back those a deleted file the
    // volume lists may still replace (they are given once finished).
    virtual void takePhotos(std::vector<std::unique_ptr<CBaseFile>>& photos, bool holdListed) = 0;
    // The files kept although cut short or not decoding (when asked for).
    virtual std::vector<std::unique_ptr<CBaseFile>> takePartials() = 0;
    // Photos not kept because an equal one was.
    virtual uint32_t duplicatesSkipped() const = 0;
};
