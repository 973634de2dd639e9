/*
 * Writes carved files from the source volume into the output folder and counts and reports each
 * outcome. writeAndCount gets the folder through writeFolder and calls write. write streams either
 * one contiguous run of sectors, obtained through sectorBytes, or a list of pieces through
 * writePieces or writeBytesInHand. Each chunk goes to the recovery log before the file is flushed,
 * its folder is checked and it is placed under its final name. Each failure passes through
 * noteNotWritten into failed and to the front end. An abandon request ends the current file and
 * sets writingAbandoned.
 */
#include "scan/CRecoveryWriter.h"

#include "carve/CPieceReader.h"
#include "output/CRecoveredFile.h"
#include "output/CRecoveryLog.h"
#include "platform/CFolderDescriptor.h"
#include "volume/CVolumeAccess.h"

#include <algorithm>
#include <cerrno>

CRecoveryWriter::CRecoveryWriter(CVolumeAccess* access, uint32_t chunkSectors, CRecoveryLog& log,
                                 SectorBytes sectorBytes)
    : access(access), sectorSize(access->getSectorSize()), bufferSectors(chunkSectors), log(log),
      sectorBytes(std::move(sectorBytes)) {}

bool CRecoveryWriter::abandonRequested() const {
    return frontEnd && frontEnd->stopRequest() == CScanFrontEnd::StopRequest::Abandon;
}

void CRecoveryWriter::setOwner(uid_t user, gid_t group) {
    ownerUser = user;
    ownerGroup = group;
    handOver = true;
}

// An outputFd already set is returned and never closed by closeOutputFolder; otherwise each call
// opens a fresh descriptor.
int CRecoveryWriter::openOutputFolder(std::string& error) {
    if (outputFd >= 0)
        return outputFd;
    const std::string folder = frontEnd->outputFolder();
    const int fd = CFolderDescriptor::open(folder, error);
    if (fd < 0)
        error = folder + ": " + error;
    return fd;
}

void CRecoveryWriter::closeOutputFolder(int fd) {
    if (fd != outputFd)
        CFolderDescriptor::close(fd);
}

int CRecoveryWriter::writeFolder() {
    // Once opening fails, folderError stays set and no further attempt is made, so each later file
    // is reported as FolderGone with that reason.
    if (writeFd < 0 && folderError.empty())
        writeFd = openOutputFolder(folderError);
    return writeFd;
}

void CRecoveryWriter::closeWriteFolder() {
    closeOutputFolder(writeFd);
    writeFd = -1;
}

bool CRecoveryWriter::writeAndCount(CBaseFile* file) {
    const int folderFd = writeFolder();
    bool written = false;
    if (folderFd >= 0) {
        written = write(file, folderFd);
    } else {
        CScanFrontEnd::tagPhoto photo;
        // A file is numbered even when it is not written, so numbers follow the order in which
        // files are handled.
        photo.number = numberBase + ++photosHandled;
        photo.byteOffset = access->sectorToByteOffset(file->startSector);
        photo.fileName = file->fileName();
        noteNotWritten(photo, CScanFrontEnd::NotWritten::FolderGone, folderError);
    }
    if (written) {
        ++writtenCount;
        if (frontEnd)
            frontEnd->publishSavedCount(writtenCount);
    }
    return written;
}

void CRecoveryWriter::noteNotWritten(const CScanFrontEnd::tagPhoto& photo,
                                     CScanFrontEnd::NotWritten why, const std::string& reason) {
    failed.push_back({photo.fileName, reason, why});
    if (frontEnd)
        frontEnd->photoNotWritten(photo, why, reason);
}

bool CRecoveryWriter::write(CBaseFile* file, int folderFd) {
    using NotWritten = CScanFrontEnd::NotWritten;
    const std::string name = file->fileName();
    CScanFrontEnd::tagPhoto photo;
    photo.number = numberBase + ++photosHandled;
    photo.byteOffset = access->sectorToByteOffset(file->startSector);
    photo.fileName = name;
    if (file->pieces.empty()) {
        // Example: sectors 100 to 102 with 512-byte sectors and endOffset 99 give 2×512 + 100 =
        // 1124 bytes.
        photo.size = (file->lastSector - file->startSector) * sectorSize + file->endOffset + 1;
    } else {
        for (const tagFilePiece& piece : file->pieces)
            photo.size += piece.length;
    }
    CRecoveredFile out(folderFd, name);
    std::string error;
    // A full disk is told as such whatever step met it.
    auto fail = [&](const std::string& reason, NotWritten why) {
        const int number = out.failureErrno();
        if (number == ENOSPC)
            why = NotWritten::DiskFull;
#ifdef EDQUOT
        if (number == EDQUOT)
            why = NotWritten::DiskFull;
#endif
        out.discard();
        noteNotWritten(photo, why, reason);
        return false;
    };
    if (!out.open(error))
        return fail(error, NotWritten::CannotCreate);
    if (handOver && !out.handTo(ownerUser, ownerGroup, error))
        return fail(error, NotWritten::CannotCreate);
    log.beginFile();

    if (!file->pieces.empty() && !writePieces(file, out, error)) {
        // After an abandon no failure is reported; the partial file just goes.
        if (!writingAbandoned)
            return fail(error, out.failureErrno() != 0 ? NotWritten::CannotWrite
                                                       : NotWritten::SourceUnreadable);
        out.discard();
        return false;
    }
    while (file->pieces.empty()) { // a file in one stretch
        // Abandon stops the file being written, however long it is; what
        // was written of it goes.
        if (abandonRequested()) {
            out.discard();
            writingAbandoned = true;
            return false;
        }
        const uint64_t first = file->startSector;
        // Each pass writes up to bufferSectors sectors and moves file->startSector past them.
        // Example: bufferSectors 2048 and sectors 0 to 5000 give passes of 0–2047, 2048–4095 and
        // 4096–5000, the last 904×512 + endOffset + 1 bytes long.
        uint64_t last = first + (bufferSectors - 1);
        size_t length = size_t(sectorSize) * bufferSectors;
        const bool final = first + (bufferSectors - 1) >= file->lastSector;
        if (final) {
            last = file->lastSector;
            length = size_t(file->lastSector - first) * sectorSize + file->endOffset + 1;
        }
        const unsigned char* bytes = sectorBytes(first, last, error);
        if (!bytes)
            return fail(error, NotWritten::SourceUnreadable);
        if (!out.write(bytes, length, error))
            return fail(error, NotWritten::CannotWrite);
        log.addPiece(access->sectorToByteOffset(first), bytes, length);
        file->startSector = last + 1;
        if (final)
            break;
    }
    // The log is finished with the output's descriptor before the flush.
    log.finishFile(out.descriptor());
    // A file counts as written once its bytes are on the output disk, in a
    // folder that can still be reached.
    if (!out.flush(error))
        return fail(error, NotWritten::CannotWrite);
    if (!CFolderDescriptor::reachable(folderFd, error))
        return fail(error, NotWritten::FolderGone);
    CRecoveredFile::Placement placement;
    std::string finalName;
    // A rename is recorded, and an identical file already there is counted and stands for this
    // one.
    if (!out.place(placement, finalName, error))
        return fail(error, NotWritten::CannotCreate);
    if (placement == CRecoveredFile::Placement::Renamed)
        renamed.push_back({name, finalName});
    else if (placement == CRecoveredFile::Placement::Identical)
        ++identicalCount;
    // A file already there with the same bytes stands for this one, with
    // the date it has.
    log.fileWritten(finalName, placement != CRecoveredFile::Placement::Identical);
    photo.fileName = finalName;
    if (frontEnd)
        frontEnd->photoWritten(photo);
    return true;
}

bool CRecoveryWriter::writePieces(CBaseFile* file, CRecoveredFile& out, std::string& error) {
    uint64_t length = 0;
    for (const tagFilePiece& piece : file->pieces)
        length += piece.length;
    // Bytes in hand are used only when they hold exactly the pieces' total length; otherwise the
    // pieces are read again from the source.
    if (!file->bytesInHand.empty() && file->bytesInHand.size() == length)
        return writeBytesInHand(file, out, error);
    CPieceReader input([this](uint64_t first, uint64_t last,
                              void* into) { return access->readSectors(first, last, into); },
                       sectorSize, size_t(sectorSize) * bufferSectors);
    input.start(file->pieces, length);
    for (;;) {
        // Abandon stops the file being written, however long it is.
        if (abandonRequested()) {
            writingAbandoned = true;
            return false;
        }
        const unsigned char* data = nullptr;
        size_t count = 0;
        // A false return is a read failure; a count of zero means every piece has been written.
        if (!input.next(data, count)) {
            error =
                "cannot read sectors " + std::to_string(input.lastSector()) + " on from the source";
            return false;
        }
        if (count == 0)
            return true;
        if (!out.write(data, count, error))
            return false;
        // Logged at the byte offset of the sector last read plus the skip within it.
        log.addPiece(access->sectorToByteOffset(input.lastSector()) + input.lastSkip(), data,
                     count);
    }
}

bool CRecoveryWriter::writeBytesInHand(CBaseFile* file, CRecoveredFile& out, std::string& error) {
    // In the same steps as the pieces are read from the source: one piece
    // at a time, at most a buffer of sectors each.
    const size_t chunkBytes = size_t(sectorSize) * bufferSectors;
    const unsigned char* data = file->bytesInHand.data();
    for (const tagFilePiece& piece : file->pieces) {
        for (uint64_t within = 0; within < piece.length;) {
            // Abandon stops the file being written, however long it is.
            if (abandonRequested()) {
                writingAbandoned = true;
                return false;
            }
            // Example: sectorSize 512, skip 100 and within 1000 give at 1100, so sector
            // piece.sector + 2 and skip 76. count stops at the piece's end or at chunkBytes -
            // skip.
            const uint64_t at = uint64_t(piece.skip) + within;
            const uint64_t sector = piece.sector + at / sectorSize;
            const uint32_t skip = uint32_t(at % sectorSize);
            const size_t count =
                size_t(std::min<uint64_t>(piece.length - within, chunkBytes - skip));
            if (!out.write(data, count, error))
                return false;
            log.addPiece(access->sectorToByteOffset(sector) + skip, data, count);
            data += count;
            within += count;
        }
    }
    return true;
}
