#pragma once

#include "carve/CCarverFactory.h"
#include "output/CDfxmlReport.h"
#include "output/CRecoveryLog.h"
#include "output/CResumeFile.h"
#include "platform/CHugePageBuffer.h"
#include "platform/CJobQueue.h"
#include "platform/OwnerIds.h"
#include "scan/CRecoveryWriter.h"
#include "scan/CResumeKeeper.h"
#include "scan/CScanFrontEnd.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CVolumeAccess;

// Sweeps the free clusters of one volume and hands every sector to the JPEG
// recogniser. run writes every image into the output folder as soon as it
// is found (the default mode from the sectors in hand, the thorough mode
// once it decodes), so a source that dies or a program that is killed
// leaves what was found before on disk; the sweep alone leaves the found
// images to recoverAll.
class CScanner {
public:
    static constexpr uint32_t kBufferSectors = 40000;
    // Bytes the thorough mode reads at once (it follows images from one
    // read to the next, so this only sets the pace).
    static constexpr uint32_t kThoroughReadBytes = 2048 * 1024;
    // A run holds kBufferSectors sectors, or fewer where they would pass
    // this many bytes (large sectors): the sweep reads such a run in more
    // pieces, which follow each other as one stream. The sweep holds up to
    // four runs' worth (the two runs, the front of the image being followed
    // and a piece read again for the writer), so this bounds its memory at
    // any sector size; from 1024-byte sectors on a run still holds the
    // largest cluster there is (32 MiB, exFAT).
    static constexpr size_t kMaxBufferBytes = size_t(32) << 20;
    // Sectors the sweep reads and the writer writes at once.
    uint32_t runSectors() const { return bufferSectors; }
    static constexpr uint32_t kProgressEvery = 2048; // clusters
    // What narrowing down the unreadable clusters of one run may spend:
    // failed reads, and time (a damaged card may take seconds for each
    // failed read). The readable parts are read first, so what is left
    // unread when either runs out are the smallest failing pieces.
    static constexpr uint32_t kMaxFailedReadsPerRun = 64;
    static constexpr uint32_t kMaxSalvageMsPerRun = 60 * 1000;
    // The clock the narrowing down is timed with, in milliseconds (a steady
    // clock unless a test sets another).
    void setSalvageClock(std::function<uint32_t()> milliseconds) {
        salvageClock = std::move(milliseconds);
    }
    // The clock the run time is taken with, in milliseconds (a steady clock
    // unless a test sets another: the summary's seconds then do not depend
    // on how fast the machine is).
    void setRunClock(std::function<uint32_t()> milliseconds) { runClock = std::move(milliseconds); }
    // A source whose every read fails over this long a stretch (bytes, or
    // reads) is dead (a dead card, a failing reader): the sweep ends as if
    // it had gone away, instead of retrying for hours.
    static constexpr uint64_t kDeadStretchBytes = uint64_t(64) << 20;
    static constexpr uint32_t kDeadStretchReads = 1000;

    // How run ended.
    enum class Outcome {
        Abandoned, // stop request 2 during the sweep: nothing written, no summary
        Completed, // the sweep reached the end of the volume; files written (some
                   // sectors may have been unreadable: unreadableSectors)
        Stopped,   // the sweep was stopped (stop request 1) or the writing abandoned
    };

    explicit CScanner(CVolumeAccess* access);
    ~CScanner();
    CScanner(const CScanner&) = delete;
    CScanner& operator=(const CScanner&) = delete;

    // Sweeps, writes and shows the summary through frontEnd. After a summary
    // it asks the front end to end the program, then returns.
    Outcome run(CScanFrontEnd* frontEnd);

    // After run: files written completely (their bytes on the output disk),
    // and the files that could not be.
    uint32_t filesWritten() const { return writer.filesWritten(); }
    uint32_t filesFound() const { return foundTotal; }
    const std::vector<tagWriteFailure>& writeFailures() const { return writer.failures(); }
    // Files saved under a suffixed name because their own was taken (no
    // file is ever replaced), and files not written again because the
    // folder held the same bytes under their name already; both count as
    // written.
    const std::vector<tagRenamedFile>& renamedFiles() const { return writer.renamedFiles(); }
    uint32_t identicalFiles() const { return writer.identicalFiles(); }
    // True when an abandon request stopped the writing before every found
    // file was written (the file in progress is removed).
    bool abandonedWhileWriting() const { return writer.abandoned(); }
    // Found files not written because an abandon request came first (they
    // were found after it, or the one in progress when it came).
    uint32_t filesLeftByAbandon() const { return leftByAbandon; }
    // Sectors of free clusters that could not be read during the sweep.
    uint64_t unreadableSectors() const { return unreadable; }
    uint32_t elapsedSeconds() const { return seconds; }
    // True when the sweep ended early because the source went away, or
    // failed every read over a long stretch (sourceDead).
    bool sourceLost() const { return lostSource; }
    bool sourceDead() const { return deadSource; }
    // The unreadable sector ranges, first and last inclusive, in order.
    const std::vector<std::pair<uint64_t, uint64_t>>& unreadableRanges() const {
        return unreadableSpans;
    }
    // After the sweep: true when it reached the end of the volume; how many
    // sectors it passed of how many.
    bool sweptWhole() const;
    uint64_t sweptSectors() const;
    uint64_t totalSectors() const;
    // The summary's second line after a sweep that ended early:
    // "扫描未完成:已扫描N个扇区,共M个扇区(P%)".
    std::string partialSweepText() const;
    // True when the sweep reached the end of the volume (a stop request
    // that came after its last run does not change that) and the writing
    // was not abandoned: the run's outcome is Completed.
    bool sweepComplete() const;
    // The summary's line when sectors could not be read:
    // "N个扇区无法读取,已跳过(占P%)", P of the volume's sectors. A complete
    // sweep with unreadable sectors has the caption kPartlyUnreadableCaption
    // instead of "扫描完成".
    std::string unreadableText() const;
    static constexpr const char* kPartlyUnreadableCaption = "扫描完成,部分扇区无法读取";

    // The found files not written (yet), in the order they were found.
    std::vector<std::unique_ptr<CBaseFile>>& foundFiles() { return found; }

    // Chooses the thorough carving mode for the next sweep: wide starts,
    // the structure walked to the exact end, and only images that decode
    // are photos. keepPartial writes the files that are cut short or do
    // not decode into the output folder's kPartialFolder.
    // decodeThreads: the threads that decode images (0: one for each
    // processor); what is found is the same for any number.
    void setThorough(bool keepPartial, uint32_t decodeThreads = 0);
    static constexpr const char* kPartialFolder = "partial";
    // After a thorough run: photos not written because an equal one was,
    // and partial files written.
    uint32_t duplicatesSkipped() const { return duplicateCount; }
    uint32_t partialFilesWritten() const { return partialsWritten; }
    // Recovered files are handed to this user and group (a program started
    // through sudo or pkexec writes them for the person who started it).
    void setOutputOwner(uid_t user, gid_t group) { writer.setOwner(user, group); }
    // When the program runs as root for someone else (CInvokingUser: sudo,
    // pkexec), each recovered file is handed to that person as it is
    // written. False (nothing changed) otherwise.
    bool handFilesToInvokingUser();

    // The output folder, opened and checked by the caller (COutputFolder):
    // every file is written through this descriptor, which stays the
    // caller's and must stay open until run returns. Without one the
    // writer opens the front end's folder path itself.
    void setOutputDescriptor(int folderFd) { writer.setOutputDescriptor(folderFd); }

    // Byte ranges [first, end) of the source, in order and apart, known
    // beforehand not to read (the areas a copy of a failing card could not
    // copy): they are told as unreadable without being read again, and they
    // never count towards a dead source, however long they are.
    void setKnownUnreadable(std::vector<std::pair<uint64_t, uint64_t>> areas) {
        knownUnreadable = std::move(areas);
    }

    // After the files, run writes report.xml (CDfxmlReport) about this
    // source into the output folder, also when the sweep was stopped. Off
    // unless asked for.
    void setReport(const tagReportSource& source) {
        reportSource = source;
        reportWanted = true;
        log.setHashing(true);
    }
    // Written photos get their Exif date as modification time (on unless
    // turned off here).
    void setPhotoDates(bool on) { log.setPhotoDates(on); }
    // What was swept and written.
    const CRecoveryLog& recoveryLog() const { return log; }
    // Why report.xml could not be written; "" when it was (or was not asked for).
    const std::string& reportFailure() const { return reportError; }
    // The name the report was written under ("report.xml", or "report_1.xml"
    // when an earlier report holds that name); "" when none was written.
    const std::string& reportName() const { return reportFile; }

    // Keeps a resume file (CResumeFile) in the output folder given to
    // setOutputDescriptor while the sweep runs: every kResumeEveryMs (or
    // VALLORA_RESUME_EVERY_MS milliseconds, for tests), when the sweep
    // stops, and while the found images are written. It is removed once the
    // sweep reached the end and every image was written. base names the
    // source and the options. The thorough mode keeps none.
    static constexpr uint32_t kResumeEveryMs = CResumeKeeper::kEveryMs;
    void keepResumeFile(const tagResumeState& base);
    // Takes the sweep up where an interrupted one stopped: from its
    // position, with the images it found and did not write. The state must
    // fit this volume (CFoundImageCheck::fitsVolume).
    void resumeFrom(const tagResumeState& state);
    // Images the interrupted sweep wrote before this run took it up; the
    // summary counts them with this run's.
    uint32_t filesWrittenBefore() const { return resume.writtenBefore(); }
    // Why the resume file could not be written ("" when it could).
    const std::string& resumeFailure() const { return resume.failure(); }
    // True when the run ended with a resume file in the output folder (the
    // sweep was interrupted, or some image could not be written).
    bool resumeFileLeft() const { return resume.left(); }

    // The sweep alone (run steps 2 to 5), for tests and tools: the found
    // files stay in foundFiles unless writeWhileSweeping was called.
    void sweep(CScanFrontEnd* frontEnd);
    // Each found file is written as soon as it is found (run does this).
    void writeWhileSweeping() { writeAsFound = true; }
    // The recovery writer: writes every found file not written yet and
    // empties the list; its progress counts the files written before.
    void recoverAll();
    // Writes one found file as "<startSector + 1982>.jpg" (CBaseFile::fileName);
    // false when it could not be written completely (the failure is recorded).
    bool writeFoundFile(CBaseFile* file, int folderFd) { return writer.write(file, folderFd); }

private:
    // The bytes of sectors first..last of a file being written: from the
    // sectors in hand where the sweep holds them, else read from the source.
    const unsigned char* pieceBytes(uint64_t first, uint64_t last, std::string& error);
    // After testing a run: keeps the candidate's sectors that are in hand,
    // for writing it when it ends.
    void keepCandidateBytes();
    // While sweeping: writes a found file (not after an abandon request);
    // one that fails is kept for the resume file.
    void writeFound(CBaseFile* file);
    // Resumed: writes the files the interrupted sweep found and did not write.
    void writePendingFiles();
    // Takes the photos the carving mode lets go (holdListed: not those a
    // listed deleted file may still replace): written at once while
    // sweeping (writeWhileSweeping), else kept in found.
    void takePhotos(bool holdListed);
    uint64_t findFreeRun(uint64_t first);
    // A run found and handed to the reader thread.
    struct tagRun {
        uint64_t first = 0;
        uint64_t last = 0;
        unsigned char* into = nullptr; // one of buffers
    };
    void testRun(uint64_t first, uint64_t last, bool readOk);
    uint64_t skipUsedClusters(uint64_t last);
    void reportProgress(uint64_t cluster);
    // Shows the progress at each multiple of kProgressEvery from from to to.
    void reportProgressOver(uint64_t from, uint64_t to);
    // Re-reads the run runFirst..runLast, which failed as a whole, in
    // halves, so the readable clusters are still swept.
    void salvage(uint64_t runFirst, uint64_t runLast);
    void markUnreadable(uint64_t a, uint64_t b);
    // Counts one read of the sweep; a long enough stretch of failures ends
    // the sweep as a lost source.
    void noteRead(bool ok);

    // The sector stream fed to the carving mode. The last sector of every run is
    // held back until the next run shows whether it continues directly, so
    // that a header crossing the cut is read with the following sector's
    // bytes behind it.
    void feedSectors(uint64_t firstSector, uint32_t count, unsigned char* data);
    void flushHeldSector();
    void breakStream();
    void testSector(uint64_t sector, const unsigned char* bytes);
    // A new photo, as the carving mode tells it.
    void photoFound();
    void countFoundFile();
    // The sweep is over: the carving mode finishes and hands over its
    // photos, partial files and duplicates.
    void finishCarving();
    // Writes the partial files into kPartialFolder.
    void writePartialFiles();
    // The summary's part on duplicates and partial files.
    std::string carvingSummary() const;
    // What the scan came to, for the front end's scanFinished.
    CScanFrontEnd::tagResult result() const;
    void showText(int controlId, const std::string& text);
    // Writes report.xml after every file (run step 6, when asked for).
    void writeReport();
    // The resume file's point: where the sweep would go on from after the
    // run that starts at runFirst.
    void noteResumePoint(uint64_t runFirst);
    // The cluster of sector, from the run that starts at runFirst.
    uint64_t clusterOfSector(uint64_t sector, uint64_t runFirst) const;
    bool thorough() const { return carveChoice.mode == CCarverFactory::Mode::Thorough; }
    // The thorough mode's checkpoint after the run that starts at runFirst,
    // when one is due and the carving can settle there.
    void saveThoroughPoint(uint64_t runFirst);
    // What the thorough sweep carries on from point, with the photos whose
    // writing failed.
    tagResumeThorough thoroughState(const tagCarveCheckpoint& point) const;
    // The thorough mode's resume file after the sweep, and after the
    // partial files were written.
    void finishThoroughResume(bool written);
    // Milliseconds of a steady clock.
    static uint32_t tickCount();

    CVolumeAccess* access;
    CScanFrontEnd* scanDialog = nullptr;
    uint64_t clusterCount;
    uint32_t clusterSize;
    uint32_t sectorSize;
    uint32_t fileCount = 0;
    uint32_t sectorsPerCluster;
    uint32_t bufferSectors;
    // Two buffers, each one sector slot, then bufferSectors sectors, then
    // four spare bytes: the run being tested is in buffer (one of buffers)
    // while the next one is read into the other.
    CHugePageBuffer storage;
    CHugePageBuffer spareStorage;
    unsigned char* buffers[2];
    unsigned char* buffer;
    CJobQueue reader;
    uint32_t clustersPerRun;
    uint64_t previousRunLast = 1;
    // The carving mode of the sweep (made when it starts, dropped when it
    // ends), and the files found and not written yet.
    CCarverFactory::tagChoice carveChoice;
    std::unique_ptr<CCarver> carver;
    std::vector<std::unique_ptr<CBaseFile>> found;

    // The held-back sector, followed by a zeroed sector for the walk to
    // read when nothing continues it.
    std::vector<unsigned char> held;
    bool holding = false;
    uint64_t heldSector = 0;

    uint32_t foundTotal = 0;
    uint64_t sweptTo = 0; // the first cluster the sweep did not pass
    uint32_t seconds = 0;
    uint64_t unreadable = 0;
    std::function<uint32_t()> salvageClock = &CScanner::tickCount;
    std::function<uint32_t()> runClock = &CScanner::tickCount;
    bool lostSource = false;
    bool deadSource = false;
    uint64_t failedStretchBytes = 0;
    uint32_t failedStretchReads = 0;
    std::vector<std::pair<uint64_t, uint64_t>> knownUnreadable;
    // Whether clusters a..b lie wholly in (or touch) the known unreadable areas.
    bool inKnownUnreadable(uint64_t a, uint64_t b, bool wholly);
    std::vector<std::pair<uint64_t, uint64_t>> unreadableSpans;
    uint32_t leftByAbandon = 0;

    // Found files are written while sweeping (writeWhileSweeping).
    bool writeAsFound = false;
    // The sectors in hand: from inHandFirst on, in memory from inHandBase
    // (the run being tested), up to the sector being tested.
    uint64_t inHandFirst = 0;
    const unsigned char* inHandBase = nullptr;
    // Pieces read again while the sweep's buffers are in use; made on first use.
    std::vector<unsigned char> writeStorage;
    // The sectors of the candidate being followed that lay in the runs
    // before (up to the held sector), kept while the next run is read over
    // them: a source that dies meanwhile cannot take them.
    std::vector<unsigned char> carry;
    uint64_t carryFirst = 0;
    uint64_t carryCount = 0;
    // Files handled (written or failed) while sweeping.
    uint32_t handledWhileSweeping = 0;

    std::vector<std::unique_ptr<CBaseFile>> partialFiles;
    uint32_t duplicateCount = 0;
    uint32_t partialsWritten = 0;
    CRecoveryLog log;
    // Writes the found files, through the sectors in hand (pieceBytes).
    CRecoveryWriter writer;
    bool reportWanted = false;
    tagReportSource reportSource;
    std::string reportError;
    std::string reportFile;

    // The resume file, and the sector a resumed sweep tests from.
    CResumeKeeper resume;
    uint64_t skipBelowSector = 0;
    // Thorough: the checkpoint a resumed sweep takes the carving up at,
    // and the photos whose writing failed (by their pieces).
    std::unique_ptr<tagCarveCheckpoint> takeUpAt;
    std::vector<std::vector<tagFilePiece>> unwrittenPhotos;
};
