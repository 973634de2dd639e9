#pragma once

#include "imaging/CImagingFrontEnd.h"

#include <QString>

class CScanDig;

// The copy into an image file (the check box "先把整张卡复制成映像文件") shown
// in the scan window: the pass, the share read, the areas left and bad and
// the time left as its caption, the share read on its bar; Cancel stops the
// copy with its map saved.
class CImagingProgress : public CImagingFrontEnd {
public:
    explicit CImagingProgress(CScanDig* dialog) : dialog(dialog) {}

    void imagingProgress(const tagImagingProgress& progress) override;
    bool imagingStopRequested() override;

    // The caption for progress.
    static QString text(const tagImagingProgress& progress);

private:
    CScanDig* dialog;
};
