#pragma once

#include <cstdint>
#include <string>

// What the scan engine needs of its user: the scan dialog and the main
// dialog in the desktop program, the terminal in the command-line program,
// a recorder in the tests. The scanner calls these on its own (worker)
// thread; an implementation that drives windows hands them to its UI thread.
class CScanFrontEnd {
public:
    // Control ids of the scan dialog's labels and progress bar.
    enum : int {
        kProgressBar = 1005,
        kSweptLabel = 1007,   // "已扫描:%u个扇区" / "成功恢复%u个文件"
        kTotalLabel = 1008,   // "总扇区:%u" / "搜索完成,文件恢复中..."
        kPercentLabel = 1012, // "%.2f%%" / "%d%%"
        kFoundLabel = 1013,   // "找到%u个文件"
    };
    // The user's stop request.
    enum class StopRequest : int {
        Running = 0,      // go on
        StopAndWrite = 1, // stop the sweep and write what was found
        Abandon = 2,      // stop and write nothing more
    };

    // Why a found photo was not written.
    enum class NotWritten : int {
        DiskFull = 1,         // the output disk (or the user's quota) is full
        CannotCreate = 2,     // the file or its name cannot be made in the folder
        CannotWrite = 3,      // writing or flushing failed for another reason
        SourceUnreadable = 4, // its sectors cannot be read from the source
        FolderGone = 5,       // the output folder cannot be reached any more
    };
    // The volume a sweep goes over.
    struct tagSweep {
        uint64_t clusterCount = 0;
        uint32_t sectorsPerCluster = 0;
        uint32_t clusterBytes = 0;
        // Photos a resumed sweep's earlier run wrote: the found and saved
        // counts shown add them to publishFoundCount's and publishSavedCount's.
        uint32_t writtenBefore = 0;
    };
    // A found photo as it is written (or fails to be).
    struct tagPhoto {
        uint32_t number = 0;     // 1 for the scan's first photo handled, counting
                                 // those a resumed sweep's earlier run wrote
        uint64_t byteOffset = 0; // where it starts on the source's volume
        uint64_t size = 0;       // its bytes
        std::string fileName;    // in the output folder: the name it was given
                                 // ("4982.jpg", "4982_1.jpg"), or would have been
    };
    // What a scan came to, before its summary is shown.
    struct tagResult {
        uint32_t seconds = 0;
        uint32_t found = 0; // counting those a resumed sweep's earlier run wrote
        uint32_t saved = 0; // the same
        uint32_t renamed = 0;
        uint32_t identical = 0;
        uint32_t duplicatesSkipped = 0; // the thorough mode
        uint32_t partialFiles = 0;      // the thorough mode
        bool thorough = false;
        bool sweptWhole = false; // the sweep reached the end of the volume
        bool complete = false;   // swept whole and the writing not abandoned
        uint64_t sweptSectors = 0;
        uint64_t totalSectors = 0;
        double sweptPercent = 0;
        uint64_t unreadableSectors = 0;
        double unreadablePercent = 0;
        // The output folder keeps a resume file: the sweep can be taken up.
        bool resumable = false;
    };

    virtual ~CScanFrontEnd() = default;

    // Shows a UTF-8 text in the label with the given control id.
    virtual void showLabelText(int controlId, const std::string& text) = 0;
    virtual void setProgressRange(uint64_t maximum) = 0;
    virtual void setProgressPos(uint64_t position) = 0;
    // A sweep that takes up an interrupted one starts at position: what lies
    // before it was swept by the earlier run.
    virtual void setProgressStart(uint64_t /*position*/) {}
    virtual StopRequest stopRequest() = 0;
    // The sweep begins (the range set next is the sweep's).
    virtual void sweepStarted(const tagSweep& /*sweep*/) {}
    // The sweep is over and the found files are being written (the total
    // label now says so; the range set next is the writing's).
    virtual void writingStarted() {}
    // A found photo is in the output folder.
    virtual void photoWritten(const tagPhoto& /*photo*/) {}
    // A found photo could not be written; detail is the one-line reason.
    virtual void photoNotWritten(const tagPhoto& /*photo*/, NotWritten /*why*/,
                                 const std::string& /*detail*/) {}
    // Sectors first to last (inclusive) could not be read and were skipped.
    virtual void unreadableRange(uint64_t /*firstSector*/, uint64_t /*lastSector*/) {}
    // The scan is over; showSummary follows.
    virtual void scanFinished(const tagResult& /*result*/) {}
    virtual void publishFoundCount(uint32_t count) = 0;
    // Found files are written as they are found: how many are saved so far.
    virtual void publishSavedCount(uint32_t /*count*/) {}
    // Shows the summary and returns once the user has seen it.
    virtual void showSummary(const std::string& text, const std::string& caption) = 0;
    virtual void showMainDialog() = 0;
    // The folder recovered files are written into.
    virtual std::string outputFolder() = 0;
    virtual void openOutputFolder() = 0;
    virtual void closeScanDialog() = 0;
    // The scan is over: the front end ends the program in its own way once
    // the scanner has returned.
    virtual void endProgram() = 0;
};
