#pragma once

#include "output/CResumeFile.h"
#include "platform/COutputFolder.h"
#include "scan/CScanner.h"
#include "volume/CVolumeOpener.h"
#include "volume/tagSweepWarning.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDevice;
class CScanFrontEnd;
class CVolumeAccess;

// What one sweep is asked for, the same from either front end.
struct tagScanJobOptions {
    std::string program;    // named in report.xml: "vallora-recover", "vallora"
    std::string sourcePath; // as the resume file records it
    // How the resume file records the file system asked for: as asked
    // (resolve), or raw once the person chose that after the file system
    // could not be read.
    CVolumeOpener::Choice recordedFileSystem = CVolumeOpener::Choice::Auto;
    uint32_t imageSectorSize = 0; // 0: the default
    int folderFd = -1;            // the output folder, opened and checked
    bool thorough = false;
    bool keepPartial = false;
    uint32_t decodeThreads = 0; // thorough mode: 0 for one for each processor
    bool report = true;
    bool photoDates = true;
    bool forceOutput = false;
    // Whether the sweep keeps its resume file (not when it must leave an
    // interrupted sweep's in the folder).
    bool keepResumeFile = true;
    // The interrupted sweep taken up (checked against the volume), or null.
    const tagResumeState* resume = nullptr;
};

// One sweep from its source to its outcome, set up the same way by the
// command-line program and the desktop programs, step by step so that each
// front end can say what happens between the steps in its own way:
//   open the source (by its path, or through the front end's own opener),
//   check the output folder against it and the resume file in it,
//   detect its file system, resolve the access asked for, build it,
//   check an interrupted sweep taken up against the volume,
//   the warnings before the sweep,
//   prepare the scanner (folder, carving mode, report.xml, photo dates,
//   resume file) and run it; the scanner then holds the outcome.
// A step that fails says why through failure() and reason().
class CScanJob {
public:
    enum class Failure {
        None,
        Open,    // the source cannot be opened (reason: why)
        Examine, // the source opened cannot be examined for the folder check
        Unwrap,  // an EWF image this build or libewf cannot read (reason: why)
        Build,   // the volume cannot be read as kind() (reason: why)
        Misfit,  // the interrupted sweep does not fit the volume (reason: how)
    };
    // Opens the source the front end's own way (the desktop program asks
    // udisks2 or pkexec for rights); throws CDeviceOpenError.
    using Opener = std::function<std::shared_ptr<CDevice>()>;

    CScanJob();
    ~CScanJob();
    CScanJob(const CScanJob&) = delete;
    CScanJob& operator=(const CScanJob&) = delete;

    // Opens path read-only (a block device or an image file; an EWF image
    // as the media it holds), examined first for the output folder check.
    bool open(const std::string& path, uint32_t imageSectorSize);
    // The same for a front end that only copies the source: Failure::None
    // when device and scanned hold it.
    static Failure openSource(const std::string& path, uint32_t imageSectorSize,
                              std::shared_ptr<CDevice>& device, tagScannedSource& scanned,
                              std::string& reason);
    // Takes the source from the front end's opener; its CDeviceOpenError
    // goes to the caller.
    void open(const Opener& opener);
    // The source, which a front end may put something in front of (its map
    // file, the copy it made of it) before the file system is detected.
    std::shared_ptr<CDevice>& device() { return source; }

    // The output folder at path checked against the source opened by path
    // (usable, or why not).
    const COutputFolder& checkFolder(const std::string& path);
    // The resume file in the folder, checked against the source.
    CResumeFile::tagCheck inspectResume(int folderFd) const;

    // The file system's name as the probe gives it ("" when none is
    // recognised).
    const std::string& detect();
    // The access for what was asked (Auto: what detect found).
    CVolumeOpener::Kind resolve(CVolumeOpener::Choice choice);
    // Builds the access of kind (as resolved, or raw after all).
    bool build(CVolumeOpener::Kind kind);
    // An interrupted sweep taken up: its images must lie on this volume.
    bool fits(const tagResumeState& resume);
    // What the person should know before the sweep, as codes with their
    // values; rawFallback alone for a front end that prints describe().
    std::vector<tagSweepWarning> warnings() const;
    std::string rawFallback() const;
    // A few lines for the terminal: file system, access, sizes, clusters.
    std::string describe() const;

    // The scanner over the access built; prepare sets it up. False when a
    // resume file was wanted (the default mode) and cannot be kept because
    // the start of the source cannot be read: the sweep still runs, and
    // cannot be taken up later.
    CScanner& scanner();
    bool prepare(const tagScanJobOptions& options);
    CScanner::Outcome run(CScanFrontEnd* frontEnd);

    CVolumeAccess& access() { return *volume; }
    const std::string& fileSystem() const { return detected; }
    CVolumeOpener::Choice choice() const { return asked; }
    CVolumeOpener::Kind kind() const { return built; }
    Failure failure() const { return failed; }
    const std::string& reason() const { return why; }

private:
    bool fail(Failure failure, const std::string& reason);

    std::shared_ptr<CDevice> source;
    tagScannedSource scanned;
    std::unique_ptr<COutputFolder> folder;
    std::string detected;
    CVolumeOpener::Choice asked = CVolumeOpener::Choice::Auto;
    CVolumeOpener::Kind built = CVolumeOpener::Kind::Raw;
    std::unique_ptr<CVolumeAccess> volume;
    std::unique_ptr<CScanner> sweep;
    Failure failed = Failure::None;
    std::string why;
};
