/*
 * Keeps the swept byte count and a smoothed pace for the progress display. start or resumeAt sets
 * the baseline; update and resumeAt also start the meter if start was not called. update stores
 * the position and measures the pace again once at least half a second has passed since the last
 * sample. reading turns the state into share, elapsed time and time left.
 */
#include "scan/CProgressMeter.h"

#include <cstdio>

namespace {

double secondsBetween(CProgressMeter::Clock::time_point from,
                      CProgressMeter::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

void CProgressMeter::start(uint64_t totalBytes, Clock::time_point now) {
    total = totalBytes;
    done = 0;
    started = now;
    sampleTime = now;
    sampleBytes = 0;
    pace = 0;
    running = true;
}

void CProgressMeter::resumeAt(uint64_t doneBytes, Clock::time_point now) {
    if (!running)
        start(total, now);
    done = doneBytes;
    sampleTime = now;
    sampleBytes = doneBytes;
    // The sample starts at doneBytes with no pace, so bytes swept before resuming never count
    // toward the pace.
    pace = 0;
}

void CProgressMeter::update(uint64_t doneBytes, Clock::time_point now) {
    if (!running)
        start(total, now);
    done = doneBytes;
    const double stretch = secondsBetween(sampleTime, now);
    // A stretch that is too short, or a position that moved back, keeps the old sample and pace.
    if (stretch < kSampleSeconds || doneBytes < sampleBytes)
        return;
    const double latest = double(doneBytes - sampleBytes) / stretch;
    // Example: a pace of 80 MB/s and a latest stretch at 100 MB/s give 0.3×100 + 0.7×80 = 86 MB/s.
    // The first stretch is taken as it is.
    pace = pace > 0 ? kSmoothing * latest + (1 - kSmoothing) * pace : latest;
    sampleTime = now;
    sampleBytes = doneBytes;
}

CProgressMeter::tagReading CProgressMeter::reading(Clock::time_point now) const {
    tagReading r;
    r.doneBytes = done;
    r.totalBytes = total;
    // done is capped at total, so share stays within 0 to 1; a zero total gives 0.
    r.share = total ? double(done > total ? total : done) / double(total) : 0;
    r.elapsedSeconds = running ? secondsBetween(started, now) : 0;
    if (r.elapsedSeconds < 0)
        r.elapsedSeconds = 0;
    r.bytesPerSecond = pace;
    // Example: 2 GB left at a pace of 50 MB/s gives 40 seconds left, once 3 seconds have passed.
    if (pace > 0 && r.elapsedSeconds >= kWarmUpSeconds) {
        r.secondsLeftKnown = true;
        r.secondsLeft = done < total ? double(total - done) / pace : 0;
    }
    return r;
}

std::string CProgressMeter::durationText(double seconds) {
    // Rounds to the nearest second and treats negative values as zero. 3725.4 gives "1:02:05", and
    // 59.6 gives "1:00".
    const long long whole = seconds > 0 ? static_cast<long long>(seconds + 0.5) : 0;
    char text[40];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

std::string CProgressMeter::gigabytesText(uint64_t bytes) {
    char text[40];
    std::snprintf(text, sizeof text, "%.2f", double(bytes) / 1e9);
    return text;
}

std::string CProgressMeter::megabytesPerSecondText(double bytesPerSecond) {
    char text[40];
    std::snprintf(text, sizeof text, "%.1f", bytesPerSecond / 1e6);
    return text;
}
