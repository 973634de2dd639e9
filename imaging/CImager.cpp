/*
 * Copies a source device into an image file in passes driven by a rescue map. First comes a
 * copying pass with large reads that skips ahead past failed or slow spots, then a copying pass
 * over what was skipped, then trimming of each failed area's edges, then scraping of what remains
 * one sector at a time, then retries of bad sectors in alternating directions. Every read goes
 * through copy, which writes the good bytes at the same offset in the image and marks them
 * Finished. checkpoint flushes the image and saves the map, and keepGoing polls for a stop and
 * reports progress. A pass returns false to end the run, with the reason left in ending and why.
 */
#include "imaging/CImager.h"

#include "platform/CDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Status = CRescueMap::Status;
using Phase = CRescueMap::Phase;

// The least time between progress reports within a pass; keepGoing(true) reports regardless.
constexpr double kProgressSeconds = 0.2;
// The step past a failed or slow read grows up to 1% of the source, within
// these bounds.
constexpr uint64_t kMaxSkip = 1ull << 30;
// Written bytes whose writeback is started together.
constexpr uint64_t kWritebackBytes = 8u << 20;
// The time left is told once the copy has read for this long.
constexpr double kEstimateAfterSeconds = 2;

double secondsSince(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Memory from aligned_alloc is released with free, not delete.
struct tagFreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};

} // namespace

CImager::CImager(CDevice& sourceDevice, int imageFd, CRescueMap& rescueMap, MapSaver saveMap,
                 const tagSettings& chosen)
    : source(sourceDevice), image(imageFd), map(rescueMap), saver(std::move(saveMap)),
      settings(chosen), sector(sourceDevice.sectorSize()) {
    // Read sizes are rounded down to whole sectors, with one sector as the floor, and longestRead
    // to a multiple of largeRead. For example, with 512-byte sectors, largeRead 1000 becomes 512
    // and longestRead 2000 becomes 1536.
    settings.largeRead = std::max(sector, settings.largeRead / sector * sector);
    settings.longestRead = std::max(settings.largeRead,
                                    settings.longestRead / settings.largeRead * settings.largeRead);
    settings.firstSkip = std::max<uint64_t>(sector, settings.firstSkip / sector * sector);
}

CImager::Outcome CImager::run(CImagingFrontEnd* user) {
    frontEnd = user;
    // Aligned for direct reads of a block device.
    constexpr size_t kAlign = 1u << 16;
    // longestRead is the largest read copy asks for. aligned_alloc needs a size that is a multiple
    // of the alignment, hence the rounding up to 64 KiB.
    const size_t bytes = (size_t(settings.longestRead) + kAlign - 1) / kAlign * kAlign;
    std::unique_ptr<unsigned char, tagFreeDeleter> block(
        static_cast<unsigned char*>(std::aligned_alloc(kAlign, bytes)));
    if (!block) {
        why = "out of memory";
        return Outcome::Failed;
    }
    buffer = block.get();
    started = Clock::now();
    // Setting this a second back makes the first throttled report draw at once.
    lastShown = started - std::chrono::seconds(1);
    // The map is saved before any read, so a map file that cannot be saved ends the run before the
    // source is touched.
    if (!checkpoint(true))
        return ending;
    // A copy that stopped in its first pass goes on from its place there;
    // any other goes through the untried areas without skipping.
    const bool firstPass = map.phase == Phase::Copying && map.pass <= 1;
    // The && chain stops at the first pass that returns false. The non-skipping copyPass starts
    // from 0, so it picks up every area the skipping pass left untried.
    bool going = (!firstPass || copyPass(true)) && copyPass(false) && trimPass() && scrapePass();
    for (uint32_t retry = 0; going && retry < settings.retries; ++retry)
        going = retryPass(retry % 2 == 0);
    if (going) {
        map.phase = Phase::Finished;
        map.pass = 1;
        map.currentPos = map.size();
        going = checkpoint(true);
        // Its result is ignored: a stop asked for at this point no longer changes the outcome.
        keepGoing(true);
        if (going)
            return Outcome::Finished;
    }
    // Stopped or lost: what was read is kept; a failed save is the failure.
    if (ending != Outcome::Failed && !checkpoint(true))
        return Outcome::Failed;
    const Outcome result = ending;
    keepGoing(true);
    return result;
}

void CImager::enterPhase(Phase phase, uint32_t pass) {
    map.phase = phase;
    map.pass = pass;
    // passBytes counts only the current pass, for the progress line.
    passBytes = 0;
}

bool CImager::copyPass(bool skipping) {
    // The skipping pass resumes at the saved position. If no untried block remains at or after
    // pos, the pass is skipped entirely, without a save.
    uint64_t pos = skipping ? map.currentPos : 0;
    if (!map.nextBlock(pos, Status::NonTried))
        return true;
    enterPhase(Phase::Copying, skipping ? 1 : 2);
    if (!checkpoint(true) || !keepGoing(true))
        return false;
    // The skip cap is the larger of firstSkip and the smaller of 1 GiB and 1% of the source, in
    // whole sectors. For example, a 10 GiB source caps skips at about 102 MiB.
    const uint64_t maxSkip =
        std::max(settings.firstSkip, std::min(kMaxSkip, map.size() / 100 / sector * sector));
    uint64_t skip = settings.firstSkip;
    uint32_t readSize = settings.largeRead;
    while (const CRescueMap::tagBlock* untried = map.nextBlock(pos, Status::NonTried)) {
        pos = std::max(pos, untried->pos);
        const uint64_t end = untried->end();
        // A read never crosses the end of its untried block.
        const uint32_t length = uint32_t(std::min<uint64_t>(readSize, end - pos));
        map.currentPos = pos;
        uint64_t good = 0;
        bool slow = false;
        const ReadResult result = copy(pos, length, good, slow);
        if (result == ReadResult::Lost || result == ReadResult::WriteFailed)
            return false;
        // The good prefix is already Finished; the rest is left for trimming.
        if (result == ReadResult::Failed)
            map.mark(pos + good, length - good, Status::NonTrimmed);
        pos += length;
        // Consecutive failures or slow reads double the skip, for example 64, 128, 256 KiB; the
        // jumped-over bytes stay NonTried for copyPass(false), and a fast good read resets the
        // skip.
        if (skipping && (result == ReadResult::Failed || slow)) {
            // The area past it is left untried for the next pass.
            pos = std::min(map.size(), pos + skip);
            skip = std::min(maxSkip, skip * 2);
        } else if (result == ReadResult::Good && !slow) {
            skip = settings.firstSkip;
        }
        // Large reads where the source reads well, small ones near trouble.
        readSize = result == ReadResult::Good && !slow
                       ? std::min(settings.longestRead, readSize * 2)
                       : settings.largeRead;
        // Storing the position after the skip lets a resumed run continue past the jumped area.
        map.currentPos = pos;
        if (!checkpoint(false) || !keepGoing(false))
            return false;
    }
    return true;
}

bool CImager::trimPass() {
    if (!map.nextBlock(0, Status::NonTrimmed))
        return true;
    enterPhase(Phase::Trimming, 1);
    if (!checkpoint(true) || !keepGoing(true))
        return false;
    // Restarting from 0 always ends, because each area loses its NonTrimmed status: its edges
    // become Finished or BadSector, and its middle becomes NonScraped.
    while (const CRescueMap::tagBlock* area = map.nextBlock(0, Status::NonTrimmed)) {
        const uint64_t first = area->pos;
        const uint64_t end = area->end();
        // Forwards from the leading edge up to the first bad sector.
        uint64_t pos = first;
        while (pos < end) {
            map.currentPos = pos;
            // Reads up to the next sector boundary, so an unaligned start reads only to that
            // boundary; with 512-byte sectors, pos 1000 reads to 1024.
            const uint64_t next = std::min(end, (pos / sector + 1) * sector);
            const ReadResult result = copySector(pos, next);
            if (result == ReadResult::Lost || result == ReadResult::WriteFailed)
                return false;
            pos = next;
            if (!checkpoint(false) || !keepGoing(false))
                return false;
            if (result == ReadResult::Failed)
                break;
        }
        // Backwards from the trailing edge up to the first bad sector.
        uint64_t back = end;
        while (back > pos) {
            // Steps back to the previous boundary, or by one whole sector when already on one,
            // never below pos. For example, back 2000 gives from 1536, and back 1536 gives 1024.
            const uint64_t from =
                std::max(pos, back % sector ? back - back % sector : back - sector);
            map.currentPos = from;
            const ReadResult result = copySector(from, back);
            if (result == ReadResult::Lost || result == ReadResult::WriteFailed)
                return false;
            back = from;
            if (!checkpoint(false) || !keepGoing(false))
                return false;
            if (result == ReadResult::Failed)
                break;
        }
        // The stretch between the first bad sector found from each edge is left for scraping.
        if (pos < back)
            map.mark(pos, back - pos, Status::NonScraped);
    }
    return true;
}

bool CImager::scrapePass() {
    if (!map.nextBlock(0, Status::NonScraped))
        return true;
    enterPhase(Phase::Scraping, 1);
    if (!checkpoint(true) || !keepGoing(true))
        return false;
    uint64_t pos = 0;
    // pos only grows, so each NonScraped sector is read once.
    while (const CRescueMap::tagBlock* area = map.nextBlock(pos, Status::NonScraped)) {
        pos = std::max(pos, area->pos);
        const uint64_t next = std::min(area->end(), (pos / sector + 1) * sector);
        map.currentPos = pos;
        const ReadResult result = copySector(pos, next);
        if (result == ReadResult::Lost || result == ReadResult::WriteFailed)
            return false;
        pos = next;
        if (!checkpoint(false) || !keepGoing(false))
            return false;
    }
    return true;
}

bool CImager::retryPass(bool forwards) {
    if (!map.nextBlock(0, Status::BadSector))
        return true;
    // A run that is already retrying numbers its next pass on from the current one; otherwise
    // retries start at 1.
    enterPhase(Phase::Retrying, map.phase == Phase::Retrying ? map.pass + 1 : 1);
    if (!checkpoint(true) || !keepGoing(true))
        return false;
    // Each bad sector is read once in this pass, in the pass's direction.
    uint64_t pos = forwards ? 0 : map.size();
    while (true) {
        const CRescueMap::tagBlock* area = forwards ? map.nextBlock(pos, Status::BadSector)
                                                    : map.previousBlock(pos, Status::BadSector);
        if (!area)
            return true;
        uint64_t from;
        uint64_t to;
        if (forwards) {
            from = std::max(pos, area->pos);
            to = std::min(area->end(), (from / sector + 1) * sector);
        } else {
            to = std::min(pos, area->end());
            // The same step as trimming's backwards one, clipped to the start of the bad area.
            from = std::max(area->pos, to % sector ? to - to % sector : to - sector);
        }
        map.currentPos = from;
        const ReadResult result = copySector(from, to);
        if (result == ReadResult::Lost || result == ReadResult::WriteFailed)
            return false;
        // Moving past the sector just read means a sector that fails again, and so stays
        // BadSector, is not read again in this pass.
        pos = forwards ? to : from;
        if (!checkpoint(false) || !keepGoing(false))
            return false;
    }
}

CImager::ReadResult CImager::copySector(uint64_t from, uint64_t to) {
    // Callers pass at most one sector, so the length fits in 32 bits.
    const uint32_t length = uint32_t(to - from);
    uint64_t good = 0;
    bool slow = false;
    const ReadResult result = copy(from, length, good, slow);
    if (result == ReadResult::Failed)
        map.mark(from + good, length - good, Status::BadSector);
    return result;
}

CImager::ReadResult CImager::copy(uint64_t pos, uint32_t length, uint64_t& good, bool& slow) {
    const double before = readClockNow();
    uint32_t got = 0;
    int error = 0;
    bool ok = source.readAt(pos, buffer, length, got, error);
    // Only a successful read can count as slow. readClockNow lets settings.readClock replace the
    // clock.
    slow = ok && readClockNow() - before >= settings.slowReadSeconds;
    // An error the device classes as loss ends the whole run, not just this read.
    if (!ok && CDevice::isLossError(error)) {
        source.markLost();
        ending = Outcome::SourceLost;
        why = std::strerror(error);
        return ReadResult::Lost;
    }
    if (ok && got < length) {
        // The source ends before the size it had when opened: it shrank
        // or went away.
        source.markLost();
        ending = Outcome::SourceLost;
        why = "the source is shorter than it was";
        return ReadResult::Lost;
    }
    // On a failed read, only whole sectors of what arrived are kept; for example, 1300 bytes with
    // 512-byte sectors keeps 1024.
    good = ok ? length : std::min<uint64_t>(got, length) / sector * sector;
    size_t written = 0;
    while (written < good) {
        // Writing at the source offset keeps the image laid out like the source. EINTR retries,
        // and a zero-byte write is reported as ENOSPC.
        const ssize_t n = ::pwrite(image, buffer + written, good - written, off_t(pos + written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = std::string("cannot write the image: ") + std::strerror(n < 0 ? errno : ENOSPC);
            ending = Outcome::Failed;
            return ReadResult::WriteFailed;
        }
        written += size_t(n);
    }
    if (good) {
        // The writing goes on to the disk meanwhile, so that the flush
        // before each save of the map finds little left to write.
        unflushed += good;
        if (unflushed >= kWritebackBytes) {
            ::sync_file_range(image, 0, 0, SYNC_FILE_RANGE_WRITE);
            unflushed = 0;
        }
        // Marked only after the whole write succeeded, so the map never lists bytes the image was
        // not given.
        map.mark(pos, good, Status::Finished);
        passBytes += good;
        // runBytes counts only this run, for the rate behind the time estimate.
        runBytes += good;
    }
    if (!ok) {
        ++errors;
        return ReadResult::Failed;
    }
    return ReadResult::Good;
}

double CImager::readClockNow() const {
    if (settings.readClock)
        return settings.readClock();
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

bool CImager::checkpoint(bool now) {
    // With now false, the map is saved at most once per mapSaveSeconds.
    if (!now && secondsSince(lastSaved) < settings.mapSaveSeconds)
        return true;
    // The image holds what the map says before the map says it.
    if (::fdatasync(image) != 0) {
        why = std::string("cannot write the image: ") + std::strerror(errno);
        ending = Outcome::Failed;
        return false;
    }
    std::string error;
    if (!saver(map, error)) {
        why = "cannot save the map file: " + error;
        ending = Outcome::Failed;
        return false;
    }
    lastSaved = Clock::now();
    return true;
}

bool CImager::keepGoing(bool now) {
    if (!frontEnd)
        return true;
    // The stop request is checked on every call, even when the report itself is throttled away.
    if (frontEnd->imagingStopRequested()) {
        ending = Outcome::Stopped;
        return false;
    }
    if (!now && secondsSince(lastShown) < kProgressSeconds)
        return true;
    lastShown = Clock::now();
    tagImagingProgress progress;
    progress.phase = map.phase;
    progress.pass = map.pass;
    progress.position = map.currentPos;
    progress.size = map.size();
    // Each block adds its size to its status's total; untried, untrimmed and unscraped blocks also
    // count as skipped areas.
    for (const CRescueMap::tagBlock& b : map.blocks()) {
        switch (b.status) {
        case Status::Finished:
            progress.finished += b.size;
            break;
        case Status::NonTried:
            progress.nonTried += b.size;
            ++progress.skippedAreas;
            break;
        case Status::NonTrimmed:
            progress.nonTrimmed += b.size;
            ++progress.skippedAreas;
            break;
        case Status::NonScraped:
            progress.nonScraped += b.size;
            ++progress.skippedAreas;
            break;
        case Status::BadSector:
            progress.bad += b.size;
            ++progress.badAreas;
            break;
        }
    }
    progress.passBytesRead = passBytes;
    progress.readErrors = errors;
    progress.elapsedSeconds = secondsSince(started);
    const uint64_t left = progress.nonTried + progress.nonTrimmed + progress.nonScraped;
    if (progress.elapsedSeconds >= kEstimateAfterSeconds && runBytes > 0)
        progress.secondsLeft = double(left) / (double(runBytes) / progress.elapsedSeconds);
    frontEnd->imagingProgress(progress);
    return true;
}
