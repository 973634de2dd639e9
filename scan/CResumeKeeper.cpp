/*
 * Keeps the resume state of one sweep and writes it to the output folder, or removes it. want sets
 * the base state and the save interval. takeUp copies an interrupted sweep's point into that
 * state, and start decides whether the file is kept. While sweeping, movePoint and notePoint move
 * the point. save, saveWriting, saveThorough and finishThorough each build the state through
 * stateToSave, adding the pending images, then call write or remove. The first failure is kept in
 * error.
 */
#include "scan/CResumeKeeper.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

CResumeKeeper::CResumeKeeper(std::function<uint32_t()> clock) : clock(std::move(clock)) {}

void CResumeKeeper::want(const tagResumeState& base, uint64_t clusterCount, uint32_t clusterSize) {
    wanted = true;
    state = base;
    // Pending images are not carried in state; each save rebuilds them from unwritten, found or
    // files.
    state.pending.clear();
    state.clusterCount = clusterCount;
    state.clusterSize = clusterSize;
    // The interval changes only when the whole value parses as an unsigned decimal: "250" gives
    // 250 ms, while "250ms" leaves kEveryMs.
    if (const char* every = std::getenv("VALLORA_RESUME_EVERY_MS")) {
        uint32_t value = 0;
        const char* end = every + std::strlen(every);
        const auto parsed = std::from_chars(every, end, value);
        if (parsed.ec == std::errc() && parsed.ptr == end)
            everyMs = value;
    }
}

void CResumeKeeper::takeUp(const tagResumeState& interrupted) {
    wasResumed = true;
    state.nextCluster = interrupted.nextCluster;
    state.nextSector = interrupted.nextSector;
    state.sweepDone = interrupted.sweepDone;
    wroteBefore = interrupted.writtenBefore;
    // save later takes this many entries from the head of found as lying before the point.
    foundCount = interrupted.pending.size();
    state.thorough = interrupted.thorough;
}

void CResumeKeeper::start(int folder, bool resumable, uid_t owner, gid_t group) {
    // All three must hold, so a negative folder or a non-resumable mode keeps no file.
    keeping = wanted && resumable && folder >= 0;
    folderFd = folder;
    ownerUser = owner;
    ownerGroup = group;
    if (keeping)
        CResumeFile::removeStaleTemporaries(folderFd);
}

void CResumeKeeper::movePoint(uint64_t cluster, uint64_t sector) {
    state.nextCluster = cluster;
    state.nextSector = sector;
}

void CResumeKeeper::notePoint(size_t foundBefore, uint32_t written) {
    foundCount = foundBefore;
    writtenAt = written;
}

bool CResumeKeeper::due(bool now) const {
    // Unsigned subtraction gives the elapsed time across a wrap: lastSave 4294967000 and clock 200
    // give 496.
    return now || clock() - lastSave >= everyMs;
}

tagResumeState CResumeKeeper::stateToSave() const {
    tagResumeState toSave = state;
    // Earlier runs' count plus this run's images written before the point.
    toSave.writtenBefore = wroteBefore + writtenAt;
    // Found while sweeping and not written; those from the point on are
    // found again when the sweep is taken up.
    for (const tagResumeFound& file : unwritten)
        if (toSave.sweepDone || file.startSector < toSave.nextSector)
            toSave.pending.push_back(file);
    return toSave;
}

void CResumeKeeper::save(bool now, const std::vector<std::unique_ptr<CBaseFile>>& found) {
    if (!due(now))
        return;
    tagResumeState toSave = stateToSave();
    // Bounded by found.size(), so a foundCount larger than found adds only what exists.
    for (size_t k = 0; k < foundCount && k < found.size(); ++k) {
        const CBaseFile& file = *found[k];
        toSave.pending.push_back({file.startSector, file.lastSector, file.endOffset});
    }
    write(toSave);
}

void CResumeKeeper::saveWriting(const std::vector<tagResumeFound>& files,
                                const std::vector<char>& written, bool final, bool abandoned) {
    if (!due(final))
        return;
    tagResumeState toSave = stateToSave();
    // Example: with the sweep not done and nextSector 1000, a file at sector 1200 is skipped, and
    // a written file at 800 adds one to writtenBefore.
    for (size_t k = 0; k < files.size(); ++k) {
        // Images from the point on are found again when the sweep is taken up.
        if (!toSave.sweepDone && files[k].startSector >= toSave.nextSector)
            continue;
        if (written[k])
            ++toSave.writtenBefore;
        else
            toSave.pending.push_back(files[k]);
    }
    // Finished, or abandoned (given up: nothing is left in the folder).
    if (final && ((toSave.sweepDone && toSave.pending.empty()) || abandoned)) {
        remove();
        return;
    }
    write(toSave);
}

void CResumeKeeper::saveThorough(const tagResumeThorough& thorough) {
    state.thorough = thorough;
    write(stateToSave());
}

void CResumeKeeper::finishThorough(bool sweepDone, const tagResumeThorough& thorough,
                                   uint32_t written, bool abandoned) {
    if (sweepDone) {
        state.sweepDone = true;
        state.thorough = thorough;
        writtenAt = written;
    }
    // Photos or partials still held by the thorough sweep keep the file.
    const bool left = !thorough.photos.empty() || !thorough.partials.empty();
    if (abandoned || (sweepDone && !left)) {
        remove();
        return;
    }
    write(stateToSave());
}

void CResumeKeeper::remove() {
    isLeft = false;
    // error keeps only the first failure; later ones are dropped.
    if (!CResumeFile::remove(folderFd) && error.empty())
        error =
            std::string("cannot remove ") + CResumeFile::kFileName + ": " + std::strerror(errno);
}

void CResumeKeeper::write(const tagResumeState& toSave) {
    // Set before writing, so a failed write is retried only when the next save is due or forced.
    lastSave = clock();
    std::string why;
    if (!CResumeFile::write(folderFd, toSave, ownerUser, ownerGroup, why)) {
        if (error.empty())
            error = std::string("cannot write ") + CResumeFile::kFileName + ": " + why;
        return;
    }
    isLeft = true;
}
