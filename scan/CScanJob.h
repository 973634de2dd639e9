#pragma once

#include "output/CResumeFile.h"
#include "volume/CVolumeOpener.h"

#include <cstdint>
#include <string>

class CDevice;
class CScanner;

// What one sweep is asked for, the same from either front end.
struct tagScanJobOptions {
    std::string program;    // named in report.xml: "vallora-recover", "vallora"
    std::string sourcePath; // as the resume file records it
    // How the source was asked to be read (for report.xml), and how the
    // resume file records it (raw once the person chose that after the
    // file system could not be read).
    CVolumeOpener::Choice fileSystem = CVolumeOpener::Choice::Auto;
    CVolumeOpener::Choice recordedFileSystem = CVolumeOpener::Choice::Auto;
    uint32_t imageSectorSize = 0; // 0: the default
    int folderFd = -1;            // the output folder, opened and checked
    bool thorough = false;
    bool keepPartial = false;
    uint32_t decodeThreads = 0; // thorough mode: 0 for one for each processor
    bool report = true;
    bool photoDates = true;
    bool forceOutput = false;
    // The interrupted sweep taken up (checked against the volume), or null.
    const tagResumeState* resume = nullptr;
};

// The set-up of one sweep shared by the command-line program and the
// desktop program: the output folder and its owner, the carving mode,
// report.xml, the photo dates, the resume file and the interrupted sweep
// taken up.
class CScanJob {
public:
    // Sets scanner up for a sweep of device (fileSystem as detected, read
    // as kind). False when a resume file was wanted (the default mode) and
    // cannot be kept because the start of the source cannot be read: the
    // sweep still runs, and cannot be taken up later.
    static bool prepare(CScanner& scanner, CDevice& device, const std::string& fileSystem,
                        CVolumeOpener::Kind kind, const tagScanJobOptions& options);
};
