// The scanner's side of the resume file (CResumeKeeper): taking an
// interrupted sweep up, and the point the sweep would go on from.
#include "carve/CBaseFile.h"
#include "scan/CScanner.h"
#include "volume/CVolumeAccess.h"

void CScanner::keepResumeFile(const tagResumeState& base) {
    resume.want(base, clusterCount, clusterSize);
}

static_assert(CResumeFile::kMaxThreads == CCarverFactory::kMaxDecodeThreads,
              "a resume file names as many decode threads as a sweep may have");

namespace {

std::vector<tagFilePiece> piecesFrom(const std::vector<tagResumePiece>& listed) {
    std::vector<tagFilePiece> pieces;
    for (const tagResumePiece& piece : listed)
        pieces.push_back({piece.sector, piece.skip, piece.length});
    return pieces;
}

std::vector<tagResumePiece> piecesFor(const std::vector<tagFilePiece>& held) {
    std::vector<tagResumePiece> pieces;
    for (const tagFilePiece& piece : held)
        pieces.push_back({piece.sector, piece.skip, piece.length});
    return pieces;
}

} // namespace

void CScanner::resumeFrom(const tagResumeState& state) {
    resume.takeUp(state);
    writer.setNumberBase(state.writtenBefore);
    skipBelowSector = state.sweepDone ? 0 : state.nextSector;
    if (state.thorough.on) {
        const tagResumeThorough& t = state.thorough;
        takeUpAt = std::make_unique<tagCarveCheckpoint>();
        // A file followed from byte 0 of the sector and none are the same.
        takeUpAt->following = !state.sweepDone;
        takeUpAt->sector = state.nextSector;
        takeUpAt->byte = t.nextByte;
        takeUpAt->duplicates = t.duplicates;
        takeUpAt->sweepDone = state.sweepDone;
        for (const tagResumeKept& kept : t.kept)
            takeUpAt->kept.push_back(
                {kept.length, kept.hash, kept.verdict, piecesFrom(kept.pieces)});
        for (const auto& photo : t.photos)
            takeUpAt->photos.push_back(piecesFrom(photo));
        for (const auto& partial : t.partials)
            takeUpAt->partials.push_back(piecesFrom(partial));
        // Found before (held, or their writing failed): counted again here.
        fileCount = uint32_t(t.photos.size());
        return;
    }
    for (const tagResumeFound& entry : state.pending) {
        auto file = std::make_unique<CBaseFile>();
        file->startSector = entry.startSector;
        file->lastSector = entry.lastSector;
        file->endOffset = entry.endOffset;
        found.push_back(std::move(file));
    }
    fileCount = uint32_t(found.size());
}

uint64_t CScanner::clusterOfSector(uint64_t sector, uint64_t runFirst) const {
    const uint64_t base = access->clusterToSector(runFirst);
    const uint64_t perCluster = sectorsPerCluster;
    return sector >= base ? runFirst + (sector - base) / perCluster
                          : runFirst - (base - sector + perCluster - 1) / perCluster;
}

tagResumeThorough CScanner::thoroughState(const tagCarveCheckpoint& point) const {
    tagResumeThorough t;
    t.on = true;
    t.keepPartial = carveChoice.keepPartial;
    t.threads = carveChoice.decodeThreads;
    t.nextByte = point.following ? point.byte : 0;
    t.duplicates = point.duplicates;
    for (const tagKeptPhoto& kept : point.kept)
        t.kept.push_back({kept.length, kept.hash, kept.note, piecesFor(kept.pieces)});
    for (const auto& photo : point.photos)
        t.photos.push_back(piecesFor(photo));
    for (const auto& photo : unwrittenPhotos)
        t.photos.push_back(piecesFor(photo));
    for (const auto& partial : point.partials)
        t.partials.push_back(piecesFor(partial));
    return t;
}

void CScanner::saveThoroughPoint(uint64_t runFirst) {
    // Waiting for the decoding to settle costs the threads their lead: only
    // when a save is due.
    if (!resume.isDue() || !carver->settleForCheckpoint())
        return;
    takePhotos(true);
    tagCarveCheckpoint point;
    carver->checkpoint(point);
    // The file followed is followed again from its first byte; with none,
    // the sweep goes on at the sector held back for the next run.
    uint64_t sector;
    if (point.following)
        sector = point.sector;
    else if (holding)
        sector = heldSector;
    else
        return;
    resume.movePoint(clusterOfSector(sector, runFirst), sector);
    // Every photo found so far was decided, and those kept written.
    resume.notePoint(0, writer.filesWritten());
    resume.saveThorough(thoroughState(point));
}

void CScanner::finishThoroughResume(bool written) {
    const bool abandoned = scanDialog->stopRequest() == CScanFrontEnd::StopRequest::Abandon;
    tagCarveCheckpoint left;
    left.duplicates = duplicateCount;
    // The partial files are left until they are written.
    if (!written)
        for (const auto& partial : partialFiles)
            left.partials.push_back(
                partial->pieces.empty()
                    ? std::vector<tagFilePiece>{{partial->startSector, partial->startByte,
                                                 (partial->lastSector - partial->startSector) *
                                                         sectorSize +
                                                     partial->endOffset + 1 - partial->startByte}}
                    : partial->pieces);
    resume.finishThorough(sweptWhole(), thoroughState(left), writer.filesWritten(), abandoned);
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
