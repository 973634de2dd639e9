/*
 * The default mode as a CCarver: every sector goes to one CCandidateTracker, and a photo is found
 * when its end is fed. A gap between free runs drops the candidate.
 */
#pragma once

#include "carve/CCandidateTracker.h"
#include "carve/CCarver.h"

// The default carving mode: one candidate at a time through consecutive
// sectors (CCandidateTracker), each photo complete at its end marker.
class CDefaultCarver : public CCarver {
public:
    CDefaultCarver(uint32_t sectorSize, tagHooks hooks);

    bool followsOverGaps() const override { return false; }
    bool photosInHand() const override { return true; }
    // Resuming needs no checkpoint of the mode's own. A resumed sweep starts again from the first
    // sector of followed(), so only the open candidate is rebuilt.
    bool resumable() const override { return true; }
    void feedSector(uint64_t sector, const unsigned char* bytes) override;
    void feedSectors(uint64_t first, uint64_t count, const unsigned char* bytes) override;
    void breakStream() override;
    void finish() override {}
    const CBaseFile* followed() const override { return tracker.currentCandidate(); }
    void takePhotos(std::vector<std::unique_ptr<CBaseFile>>& photos, bool holdListed) override;
    std::vector<std::unique_ptr<CBaseFile>> takePartials() override { return {}; }
    uint32_t duplicatesSkipped() const override { return 0; }

private:
    uint32_t sectorSize;
    CCandidateTracker tracker;
    tagHooks hooks;
};
