#pragma once

#include "imaging/CImagingFrontEnd.h"

#include <string>

// A copy into an image file seen in a terminal: the pass, the areas read and
// left, and the time left on one line of standard error (when it is a
// terminal); Ctrl-C, SIGTERM and SIGHUP stop the copy with its map saved.
class CTerminalImagingFrontEnd : public CImagingFrontEnd {
public:
    explicit CTerminalImagingFrontEnd(bool showProgress);
    ~CTerminalImagingFrontEnd() override;

    // Until the object goes, the signals stop the copy.
    void installInterruptHandler();

    void imagingProgress(const tagImagingProgress& progress) override;
    bool imagingStopRequested() override;

    // The progress line's text.
    static std::string describe(const tagImagingProgress& progress);
    // "1.50 GiB"
    static std::string bytesText(uint64_t bytes);

private:
    bool progress;
    bool lineShown = false;
};
