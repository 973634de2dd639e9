#pragma once

#include "volume/COpenFailureText.h"
#include "volume/tagSweepWarning.h"

#include <QString>

#include <string>
#include <vector>

// Why a scan cannot start and what to know before a sweep, said from the
// engine's codes and values in plain words of the person's language, each
// with what to do about it. The engine's English line stays for the
// terminal and as the detail at the end of a box.
class CReasonText {
public:
    // What the failure means and what the person can do.
    static QString openFailure(const COpenFailureText::tagFailure& failure);
    // One warning in plain words.
    static QString sweepWarning(const tagSweepWarning& warning);
    // The question before a sweep with warnings; Yes (the default button)
    // is the recommended answer and the text says so.
    static QString sweepWarningsQuestion(const std::vector<tagSweepWarning>& warnings);
    // The question after the file system could not be read: sweep every
    // sector instead (Yes, recommended).
    static QString rawSweepQuestion(const COpenFailureText::tagFailure& failure);
    // The engine's line, set apart at the end of a box for whoever helps.
    static QString detail(const std::string& engineLine);
    // The drive list's mark on an entry the person cannot read, and its tooltip.
    static QString needsRightsMark();
    static QString needsRightsHint();
};
