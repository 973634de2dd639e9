/*
 * Shows an imaging copy's progress as one line on standard error that is redrawn in place, and
 * turns termination signals into a stop request. The signal handler only sets an atomic flag,
 * which imagingStopRequested reads whenever the copier polls it. imagingProgress builds its line
 * through describe, which joins the pass name, sizes from bytesText and a time left from
 * durationText. The destructor ends the line with a newline once one has been drawn.
 */
#include "cli/CTerminalImagingFrontEnd.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Written by the signal handler and read by the copy loop; being atomic, the handler's store is
// seen by imagingStopRequested.
std::atomic<bool> stopAsked{false};

// exchange returns the old value, so only the first signal writes the notice and any later ones
// change nothing. write is used rather than stdio because it may be called from a signal handler.
void onInterrupt(int) {
    static const char stopping[] =
        "\nvallora-recover: stopping the copy; its map file is saved, and the same command "
        "goes on from there\n";
    if (!stopAsked.exchange(true)) {
        // sizeof stopping - 1 leaves out the terminating null.
        ssize_t ignored = ::write(STDERR_FILENO, stopping, sizeof stopping - 1);
        (void)ignored;
    }
}

// Finished falls out of the switch, so the one return below covers it and any value not listed.
const char* phaseName(CRescueMap::Phase phase) {
    switch (phase) {
    case CRescueMap::Phase::Copying:
        return "copying";
    case CRescueMap::Phase::Trimming:
        return "trimming";
    case CRescueMap::Phase::Scraping:
        return "scraping";
    case CRescueMap::Phase::Retrying:
        return "retrying";
    case CRescueMap::Phase::Finished:
        break;
    }
    return "finished";
}

// The pass as the help names it: 1 copying, 2 trimming, 3 scraping, 4... retries.
std::string passName(const tagImagingProgress& p) {
    switch (p.phase) {
    case CRescueMap::Phase::Copying:
        // A copying pass numbered above 1 is CImager's second copying pass, over the areas the
        // first one skipped.
        return p.pass <= 1 ? "pass 1 (copying)" : "pass 1 (copying the skipped areas)";
    case CRescueMap::Phase::Trimming:
        return "pass 2 (trimming)";
    case CRescueMap::Phase::Scraping:
        return "pass 3 (scraping)";
    case CRescueMap::Phase::Retrying:
        // Retry passes count from 1, so the second one reads "retry 2".
        return "retry " + std::to_string(p.pass);
    case CRescueMap::Phase::Finished:
        break;
    }
    return phaseName(p.phase);
}

std::string durationText(double seconds) {
    // Rounds to the nearest whole second. For example, 3725.4 s becomes 3725 and reads "1h02m"
    // (3725/3600 = 1, 3725/60 % 60 = 2), 125 reads "2m05s" and 42 reads "42s".
    const uint64_t s = uint64_t(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lluh%02llum", static_cast<unsigned long long>(s / 3600),
                      static_cast<unsigned long long>(s / 60 % 60));
    else if (s >= 60)
        std::snprintf(text, sizeof text, "%llum%02llus", static_cast<unsigned long long>(s / 60),
                      static_cast<unsigned long long>(s % 60));
    else
        std::snprintf(text, sizeof text, "%llus", static_cast<unsigned long long>(s));
    return text;
}

} // namespace

CTerminalImagingFrontEnd::CTerminalImagingFrontEnd(bool showProgress) : progress(showProgress) {}

CTerminalImagingFrontEnd::~CTerminalImagingFrontEnd() {
    // The progress line is drawn without a newline, so it is ended here and later output does not
    // overwrite it.
    if (lineShown)
        std::fputc('\n', stderr);
}

void CTerminalImagingFrontEnd::installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets the system calls that a signal interrupts restart instead of failing with
    // EINTR; the copy then sees the flag at its next poll.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // With SIGPIPE ignored, writing to a closed pipe gives a write error instead of ending the
    // program.
    std::signal(SIGPIPE, SIG_IGN);
}

bool CTerminalImagingFrontEnd::imagingStopRequested() {
    return stopAsked.load();
}

std::string CTerminalImagingFrontEnd::bytesText(uint64_t bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes);
    size_t unit = 0;
    // Divides by 1024 until the value is below 1024 or the unit is TiB, the last one. For example,
    // 1610612736 bytes gives 1.50 GiB, and anything past 1024 TiB stays in TiB.
    while (value >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // Plain bytes get no decimals, for example "512 B".
    std::snprintf(text, sizeof text, unit ? "%.2f %s" : "%.0f %s", value, units[unit]);
    return text;
}

std::string CTerminalImagingFrontEnd::describe(const tagImagingProgress& p) {
    // An empty source counts as 100% read, which also avoids dividing by zero.
    const double percent = p.size ? double(p.finished) * 100 / double(p.size) : 100;
    char head[64];
    std::snprintf(head, sizeof head, "%.2f%%", percent);
    // "left" is the untried, untrimmed and unscraped bytes together, the same sum CImager bases
    // its time estimate on.
    std::string line = passName(p) + ": " + head + " read (" + bytesText(p.finished) +
                       "), this pass " + bytesText(p.passBytesRead) + "; left " +
                       bytesText(p.nonTried + p.nonTrimmed + p.nonScraped) + " in " +
                       std::to_string(p.skippedAreas) + " areas; bad " + bytesText(p.bad) + " in " +
                       std::to_string(p.badAreas) + " areas; " + std::to_string(p.readErrors) +
                       " read errors";
    // A negative secondsLeft is taken as having no estimate yet.
    if (p.secondsLeft >= 0 && p.phase != CRescueMap::Phase::Finished)
        line += "; " + durationText(p.secondsLeft) + " left";
    return line;
}

void CTerminalImagingFrontEnd::imagingProgress(const tagImagingProgress& p) {
    if (!progress)
        return;
    // \r goes back to the start of the line and ESC[K clears to its end, so a shorter line leaves
    // no tail of the previous one.
    std::fprintf(stderr, "\r\033[K%s", describe(p).c_str());
    std::fflush(stderr);
    lineShown = true;
}
