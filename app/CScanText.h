#pragma once

#include "scan/CScanFrontEnd.h"

#include <QString>

#include <cstdint>

// The scan window's texts, made from what the scan engine reports (counts,
// positions, outcomes and reasons as codes) in the person's language: the
// Chinese source texts are the ones the engine's labels and summary carry,
// the English ones come from the translation.
class CScanText {
public:
    // The labels while sweeping.
    static QString totalSectors(uint64_t sectors);
    static QString sweptSectors(uint64_t sectors);
    static QString sweptPercent(uint64_t cluster, uint64_t clusterCount);
    // A share as the summary gives it: "40.13%".
    static QString percent(double share);
    static QString found(uint32_t count);
    // The labels while writing.
    static QString writing();
    static QString saved(uint32_t count);
    static QString writtenPercent(uint64_t handled, uint64_t total);
    // The summary's text and caption.
    static QString summary(const CScanFrontEnd::tagResult& result);
    static QString caption(const CScanFrontEnd::tagResult& result);
    // Why a photo was not saved, in plain words.
    static QString notWritten(CScanFrontEnd::NotWritten why);
    // The window's captions before and during the sweep.
    static QString preparing();
    // A sweep stopped or not started whose resume file stays.
    static QString resumeLater();
    static QString searching(const QString& sourceName);
};
