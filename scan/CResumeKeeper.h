#pragma once

#include "carve/CBaseFile.h"
#include "output/CResumeFile.h"
#include "platform/OwnerIds.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The resume file of one sweep (CResumeFile), kept in the output folder
// while the sweep runs: where the sweep would go on from, how many images
// were written before that point, and the images found and not written.
// It is written when due (every kEveryMs, or VALLORA_RESUME_EVERY_MS
// milliseconds, for tests) and at once when the sweep stops, replaced
// while the found images are written, and removed once the sweep reached
// the end and every image was written (or the scan was abandoned).
class CResumeKeeper {
public:
    static constexpr uint32_t kEveryMs = 5000;

    // clock gives milliseconds of a steady clock.
    explicit CResumeKeeper(std::function<uint32_t()> clock);

    // A resume file is asked for; base names the source and the options,
    // of a volume of clusterCount clusters of clusterSize bytes.
    void want(const tagResumeState& base, uint64_t clusterCount, uint32_t clusterSize);
    // The sweep takes up an interrupted one, from its point.
    void takeUp(const tagResumeState& state);
    bool resumed() const { return wasResumed; }
    // The point: the cluster and sector the sweep goes on from, and
    // whether the sweep was over.
    const tagResumeState& point() const { return state; }
    // Images the interrupted sweep wrote before this run took it up.
    uint32_t writtenBefore() const { return wroteBefore; }

    // The sweep starts: the file is kept when it was asked for, the folder
    // is open (folderFd) and the carving mode can be taken up (resumable).
    // Files are handed to owner and group unless they are -1.
    void start(int folderFd, bool resumable, uid_t owner, gid_t group);
    bool kept() const { return keeping; }
    // The time of the last save, for the next one to be due from.
    void restartClock() { lastSave = clock(); }

    // The sweep goes on from cluster, sector.
    void movePoint(uint64_t cluster, uint64_t sector);
    // Of the images found (in the order of found), the first foundBefore
    // lie before the point; written of those written so far did.
    void notePoint(size_t foundBefore, uint32_t written);
    // The sweep reached the end of the volume.
    void markSweepDone() { state.sweepDone = true; }
    // An image found while sweeping and not written (its writing failed).
    void noteUnwritten(const tagResumeFound& file) { unwritten.push_back(file); }

    // Whether a save is due now (the thorough mode asks before it waits
    // for its decoding to settle).
    bool isDue() const { return due(false); }
    // The thorough mode's checkpoint: the point moved with movePoint and
    // notePoint, and what the thorough sweep carries on; written now.
    void saveThorough(const tagResumeThorough& thorough);
    // The thorough mode's last save: the sweep reached the end (the point
    // no longer counts) and what is left is thorough's; or the sweep
    // stopped before (the last checkpoint stays). When the sweep reached
    // the end and nothing is left, or abandoned, the file is removed.
    void finishThorough(bool sweepDone, const tagResumeThorough& thorough, uint32_t written,
                        bool abandoned);
    // Writes the file when due (or now): the point, and the images found
    // before it that are not written, from found.
    void save(bool now, const std::vector<std::unique_ptr<CBaseFile>>& found);
    // While the found images are written: files[k] was written when
    // written[k] is set. The last call (final) removes the file when every
    // image is written, or the writing was abandoned.
    void saveWriting(const std::vector<tagResumeFound>& files, const std::vector<char>& written,
                     bool final, bool abandoned);
    // Removes the file (the scan is given up).
    void remove();

    // Why the file could not be written ("" when it could).
    const std::string& failure() const { return error; }
    // True when the file is in the output folder.
    bool left() const { return isLeft; }

private:
    bool due(bool now) const;
    // The point with the images before it that were not written.
    tagResumeState stateToSave() const;
    void write(const tagResumeState& toSave);

    std::function<uint32_t()> clock;
    uint32_t everyMs = kEveryMs;
    bool wanted = false;
    bool keeping = false;
    bool wasResumed = false;
    int folderFd = -1;
    uid_t ownerUser = uid_t(-1);
    gid_t ownerGroup = gid_t(-1);
    tagResumeState state;   // the point, without the pending images
    size_t foundCount = 0;  // found images before the point
    uint32_t writtenAt = 0; // images written that began before the point
    uint32_t wroteBefore = 0;
    std::vector<tagResumeFound> unwritten;
    uint32_t lastSave = 0;
    std::string error;
    bool isLeft = false;
};
