// The scanner's side of the resume file (CResumeKeeper): taking an
// interrupted sweep up, and the point the sweep would go on from.
#include "carve/CBaseFile.h"
#include "scan/CScanner.h"
#include "volume/CVolumeAccess.h"

void CScanner::keepResumeFile(const tagResumeState& base) {
    resume.want(base, clusterCount, clusterSize);
}

void CScanner::resumeFrom(const tagResumeState& state) {
    resume.takeUp(state);
    writer.setNumberBase(state.writtenBefore);
    skipBelowSector = state.sweepDone ? 0 : state.nextSector;
    for (const tagResumeFound& entry : state.pending) {
        auto file = std::make_unique<CBaseFile>();
        file->startSector = entry.startSector;
        file->lastSector = entry.lastSector;
        file->endOffset = entry.endOffset;
        found.push_back(std::move(file));
    }
    fileCount = uint32_t(found.size());
}

void CScanner::noteResumePoint(uint64_t runFirst) {
    // The candidate being followed is followed again from its start, which
    // lies in this run or in the runs right before it (a gap drops it);
    // with none, the sweep goes on at the sector held back for the next run.
    uint64_t sector;
    if (const CBaseFile* candidate = carver->followed())
        sector = candidate->startSector;
    else if (holding)
        sector = heldSector;
    else
        return; // the point before this run still holds
    const uint64_t base = access->clusterToSector(runFirst);
    const uint64_t perCluster = sectorsPerCluster;
    resume.movePoint(sector >= base ? runFirst + (sector - base) / perCluster
                                    : runFirst - (base - sector + perCluster - 1) / perCluster,
                     sector);
    // Every image found so far ended before the candidate began, and so
    // did every one written.
    resume.notePoint(found.size(), writer.filesWritten());
}
