#pragma once

#include "carve/CBaseFile.h"
#include "platform/OwnerIds.h"
#include "scan/CScanFrontEnd.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CRecoveredFile;
class CRecoveryLog;
class CVolumeAccess;

// A recovered file that could not be written, and why.
struct tagWriteFailure {
    std::string fileName; // "N.jpg"
    std::string reason;
    CScanFrontEnd::NotWritten code = CScanFrontEnd::NotWritten::CannotWrite;
};

// A recovered file whose name was taken by another file in the folder.
struct tagRenamedFile {
    std::string fileName;  // "N.jpg"
    std::string savedName; // "N_1.jpg"
};

// Writes found files into the output folder as "<startSector + 1982>.jpg"
// (CBaseFile::fileName) the careful way (CRecoveredFile: unnamed until
// complete and flushed, never replacing a file), records each in the
// recovery log and tells the front end; keeps what was written, renamed
// and not written, and why.
class CRecoveryWriter {
public:
    // The bytes of sectors first..last of a file being written (from the
    // sectors the sweep holds where it does, else read from the source);
    // null with the reason when they cannot be read.
    using SectorBytes =
        std::function<const unsigned char*(uint64_t first, uint64_t last, std::string& error)>;

    // A file is written chunkSectors sectors at a time.
    CRecoveryWriter(CVolumeAccess* access, uint32_t chunkSectors, CRecoveryLog& log,
                    SectorBytes sectorBytes);

    // The front end asked for stop requests, the folder's name and told of
    // each file (none: nothing is told and nothing stops the writing).
    void setFrontEnd(CScanFrontEnd* front) { frontEnd = front; }
    // The output folder as the caller opened it; files are written through it.
    void setOutputDescriptor(int folderFd) { outputFd = folderFd; }
    int outputDescriptor() const { return outputFd; }
    // Written files are handed to this user and group.
    void setOwner(uid_t user, gid_t group);
    // The owner files are handed to, or -1 when they are not handed over.
    uid_t owner() const { return handOver ? ownerUser : uid_t(-1); }
    gid_t ownerGroupId() const { return handOver ? ownerGroup : gid_t(-1); }
    // The front end's numbers of the files go on from base.
    void setNumberBase(uint32_t base) { numberBase = base; }

    // The output folder as the caller opened it, else the front end's
    // folder opened by its name: -1 with the reason.
    int openOutputFolder(std::string& error);
    // Closes a folder openOutputFolder opened (not the caller's).
    void closeOutputFolder(int fd);
    // Writes file into the output folder (opened on first use) and counts it.
    bool writeAndCount(CBaseFile* file);
    // Closes the folder writeAndCount opened.
    void closeWriteFolder();
    // Writes file into the folder folderFd; false when it could not be
    // written completely (the failure is recorded).
    bool write(CBaseFile* file, int folderFd);

    uint32_t filesWritten() const { return writtenCount; }
    std::vector<tagWriteFailure>& failures() { return failed; }
    const std::vector<tagWriteFailure>& failures() const { return failed; }
    std::vector<tagRenamedFile>& renamedFiles() { return renamed; }
    const std::vector<tagRenamedFile>& renamedFiles() const { return renamed; }
    uint32_t identicalFiles() const { return identicalCount; }
    // True when an abandon request stopped the writing (a file being
    // written, or the files left to write: markAbandoned).
    bool abandoned() const { return writingAbandoned; }
    void markAbandoned() { writingAbandoned = true; }

private:
    // The folder files are written into: the caller's descriptor, else the
    // front end's folder opened on first use (-1 with folderError).
    int writeFolder();
    // Records a file not written and tells the front end.
    void noteNotWritten(const CScanFrontEnd::tagPhoto& photo, CScanFrontEnd::NotWritten why,
                        const std::string& reason);
    // Writes a file kept as pieces; false with the reason when it fails.
    bool writePieces(CBaseFile* file, CRecoveredFile& out, std::string& error);
    // The same from the bytes the file was found with, not read again.
    bool writeBytesInHand(CBaseFile* file, CRecoveredFile& out, std::string& error);
    bool abandonRequested() const;

    CVolumeAccess* access;
    uint32_t sectorSize;
    uint32_t bufferSectors;
    CRecoveryLog& log;
    SectorBytes sectorBytes;
    CScanFrontEnd* frontEnd = nullptr;
    int outputFd = -1;
    // The folder opened by name when the caller gave no descriptor.
    int writeFd = -1;
    std::string folderError;
    bool handOver = false;
    uid_t ownerUser = 0;
    gid_t ownerGroup = 0;
    uint32_t numberBase = 0;
    uint32_t photosHandled = 0; // written or failed, for the front end's numbers
    uint32_t writtenCount = 0;
    std::vector<tagWriteFailure> failed;
    std::vector<tagRenamedFile> renamed;
    uint32_t identicalCount = 0;
    bool writingAbandoned = false;
};
