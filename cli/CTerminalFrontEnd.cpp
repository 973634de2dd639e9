/*
 * Shows a sweep's progress on the terminal and turns interrupts into stop requests that the
 * scanner polls. Signal and console handlers call interrupt, which moves a file-scope atomic from
 * Running to StopAndWrite to Abandon, and on one more request removes the file in progress and
 * exits. The scanner reads that atomic through stopRequest. Scanner callbacks update the counts
 * and positions, and drawProgress redraws a single carriage-returned line, switching to a writing
 * line once writingStarted is called. showSummary clears that line and lists write failures before
 * the summary.
 */
#include "cli/CTerminalFrontEnd.h"

#include "cli/CExitStatus.h"
#include "output/CRecoveredFile.h"
#include "scan/CScanner.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// These are file-scope atomics because a handler has no object. stopFlag holds the request, and
// foundFlag mirrors the found count so interrupt can choose between stopping and abandoning.
std::atomic<CScanFrontEnd::StopRequest> stopFlag{CScanFrontEnd::StopRequest::Running};
std::atomic<uint32_t> foundFlag{0};

#ifdef _WIN32
// Ctrl-C, Ctrl-Break and a closed console window; the handler runs on a
// thread of its own.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    CTerminalFrontEnd::interrupt();
    return TRUE;
}
#else
void onInterrupt(int) {
    CTerminalFrontEnd::interrupt();
}
#endif

} // namespace

void CTerminalFrontEnd::interrupt() {
    static const char stopping[] =
        "\nvallora-recover: stopping the sweep; the images found so far will be written "
        "(Ctrl-C again abandons)\n";
    static const char abandoning[] = "\nvallora-recover: abandoning the scan; nothing more is "
                                     "written (Ctrl-C again ends at once)\n";
    static const char ending[] = "\nvallora-recover: ending at once\n";
    const CScanFrontEnd::StopRequest now = stopFlag.load();
    // The first request asks to stop and write only when something was found; with nothing found
    // it abandons at once. So Ctrl-C with 0 found abandons, and the next Ctrl-C exits.
    if (now == CScanFrontEnd::StopRequest::Running && foundFlag.load() > 0) {
        stopFlag.store(CScanFrontEnd::StopRequest::StopAndWrite);
        // Messages go through ::write on fixed buffers rather than stdio, because this runs inside
        // a signal handler.
        ssize_t ignored = ::write(STDERR_FILENO, stopping, sizeof stopping - 1);
        (void)ignored;
    } else if (now != CScanFrontEnd::StopRequest::Abandon) {
        stopFlag.store(CScanFrontEnd::StopRequest::Abandon);
        ssize_t ignored = ::write(STDERR_FILENO, abandoning, sizeof abandoning - 1);
        (void)ignored;
    } else {
        // Abandoning waits for the read in progress, which a failing device
        // may hold for minutes: a third request ends the program now,
        // leaving no half-written file behind.
        CRecoveredFile::removeInProgress();
        ssize_t ignored = ::write(STDERR_FILENO, ending, sizeof ending - 1);
        (void)ignored;
        ::_exit(kExitAbandoned);
    }
}

// sectorsPerCluster is 0 when sectorSize is 0, which avoids a division by zero. For example,
// 4096-byte clusters of 512-byte sectors give 8. The meter starts at 0 until setProgressRange is
// called.
CTerminalFrontEnd::CTerminalFrontEnd(std::string outputDir, uint32_t clusterSize,
                                     uint32_t sectorSize, bool showProgress)
    : folder(std::move(outputDir)), clusterSize(clusterSize),
      sectorsPerCluster(sectorSize ? clusterSize / sectorSize : 0), progress(showProgress) {
    meter.start(0);
}

void CTerminalFrontEnd::installInterruptHandler() {
#ifdef _WIN32
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    // SA_RESTART makes system calls interrupted by these signals restart instead of failing with
    // EINTR.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A terminal closed (SIGHUP) or a polite kill (SIGTERM) is a Ctrl-C:
    // what was found is written.
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
    // A closed standard output (a pipe to a pager that quit) must not kill a
    // recovery: writes to it fail and are let go.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void CTerminalFrontEnd::showLabelText(int controlId, const std::string& text) {
    // Only the percent label is shown, and only after writingStarted; other labels are dropped.
    if (writing && controlId == kPercentLabel) {
        writePercent = text;
        drawProgress(false);
    }
}

void CTerminalFrontEnd::writingStarted() {
    writing = true;
    // The redraw is forced so the writing line replaces the sweep line without waiting out the 250
    // ms pause.
    drawProgress(true);
}

void CTerminalFrontEnd::setProgressRange(uint64_t maximum) {
    range = maximum;
    // Positions count clusters, but the meter works in bytes. For example, 1000 clusters of 4096
    // bytes start it at 4,096,000.
    meter.start(maximum * clusterSize);
}

void CTerminalFrontEnd::setProgressStart(uint64_t pos) {
    position = pos;
    // resumeAt starts the meter from the resumed position instead of zero.
    meter.resumeAt(pos * clusterSize);
}

void CTerminalFrontEnd::setProgressPos(uint64_t pos) {
    position = pos;
    meter.update(pos * clusterSize);
    drawProgress(false);
}

void CTerminalFrontEnd::publishSavedCount(uint32_t count) {
    saved = count;
    drawProgress(false);
}

CScanFrontEnd::StopRequest CTerminalFrontEnd::stopRequest() {
    return stopFlag.load();
}

void CTerminalFrontEnd::publishFoundCount(uint32_t count) {
    found = count;
    // The copy in foundFlag is what interrupt reads to choose between stopping and abandoning.
    foundFlag.store(count);
    drawProgress(false);
}

void CTerminalFrontEnd::drawProgress(bool force) {
    if (!progress)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Redraws are limited to one every 250 ms unless forced.
    if (!force && now - lastDrawn < std::chrono::milliseconds(250))
        return;
    lastDrawn = now;
    char line[200];
    if (writing) {
        std::snprintf(line, sizeof line, "\rWriting the images found: %s  %u of %u saved",
                      writePercent.empty() ? "0%" : writePercent.c_str(), saved, found);
    } else {
        const CProgressMeter::tagReading r = meter.reading(now);
        // With no range set, the share shows as 100%.
        const double share = range ? r.share : 1.0;
        const std::string eta =
            r.secondsLeftKnown ? CProgressMeter::durationText(r.secondsLeft) : std::string("--:--");
        std::snprintf(line, sizeof line,
                      "\r%6.2f%%  %llu of %llu sectors swept  %u images found, %u saved  "
                      "%s MB/s  ETA %s",
                      share * 100, static_cast<unsigned long long>(position) * sectorsPerCluster,
                      static_cast<unsigned long long>(range) * sectorsPerCluster, found, saved,
                      CProgressMeter::megabytesPerSecondText(r.bytesPerSecond).c_str(),
                      eta.c_str());
    }
    // \033[K erases whatever a longer earlier line left to the right.
    std::fprintf(stderr, "%s\033[K", line);
    std::fflush(stderr);
    lineShown = true;
}

void CTerminalFrontEnd::clearLine() {
    if (lineShown) {
        std::fprintf(stderr, "\r\033[K");
        lineShown = false;
    }
}

void CTerminalFrontEnd::showSummary(const std::string& text, const std::string& caption) {
    clearLine();
    // Write failures are listed only when a scanner is attached to this front end.
    if (scannerShown) {
        for (const auto& failure : scannerShown->writeFailures())
            std::fprintf(stderr, "vallora-recover: %s/%s not written: %s\n", folder.c_str(),
                         failure.fileName.c_str(), failure.reason.c_str());
    }
    std::printf("%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stdout);
}
