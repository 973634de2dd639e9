// The recovery writer: every found image is written into the output folder
// as "<first sector + 1982>.jpg", while sweeping from the sectors in hand
// (the rest read again from the volume), after the sweep read again.
#include "carve/CPieceReader.h"
#include "output/CRecoveredFile.h"
#include "platform/CFolderDescriptor.h"
#include "platform/CInvokingUser.h"
#include "scan/CScanFrontEnd.h"
#include "scan/CScanner.h"
#include "volume/CVolumeAccess.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

bool CScanner::handFilesToInvokingUser() {
    tagInvokingUser user;
    if (!CInvokingUser::find(user))
        return false;
    setOutputOwner(user.uid, user.gid);
    return true;
}

void CScanner::recoverAll() {
    showText(CScanFrontEnd::kTotalLabel, "搜索完成,文件恢复中...");
    scanDialog->writingStarted();
    // Files written (or failed) while sweeping count as handled: the
    // progress starts where they leave it.
    const uint32_t before = handledWhileSweeping;
    const uint32_t total = before + uint32_t(found.size());
    uint32_t handled = before;
    if (total > 0) {
        // The bar follows the writing, as the percentage does.
        scanDialog->setProgressRange(total);
        scanDialog->setProgressPos(0);
    }
    auto showProgress = [&] {
        // The count shown and reported is what was written completely.
        char text[64];
        std::snprintf(text, sizeof text, "成功恢复%u个文件", writtenCount + resume.writtenBefore());
        showText(CScanFrontEnd::kSweptLabel, text);
        std::snprintf(text, sizeof text, "%d%%", int(uint64_t(handled) * 100 / total));
        showText(CScanFrontEnd::kPercentLabel, text);
        scanDialog->setProgressPos(handled);
    };
    if (before > 0)
        showProgress();

    // Which images are written, for the resume file (the writer moves a
    // file's start as it goes).
    std::vector<tagResumeFound> entries;
    std::vector<char> done;
    if (resume.kept()) {
        for (const auto& file : found)
            entries.push_back({file->startSector, file->lastSector, file->endOffset});
        done.assign(entries.size(), 0);
    }

    size_t index = 0;
    for (auto& file : found) {
        if (scanDialog->stopRequest() == CScanFrontEnd::StopRequest::Abandon)
            break;
        const bool written = writeAndCount(file.get());
        file.reset();
        ++handled;
        if (resume.kept()) {
            done[index] = written;
            resume.saveWriting(entries, done, false, writingAbandoned);
        }
        ++index;
        showProgress();
    }
    if (scanDialog->stopRequest() == CScanFrontEnd::StopRequest::Abandon && handled < total) {
        writingAbandoned = true;
        leftByAbandon += total - handled;
    }
    if (resume.kept())
        resume.saveWriting(entries, done, true, writingAbandoned);
    closeWriteFolder();
    fileCount = writtenCount;
    found.clear();
}

int CScanner::openOutputFolder(std::string& error) {
    if (outputFd >= 0)
        return outputFd;
    const std::string folder = scanDialog->outputFolder();
    const int fd = CFolderDescriptor::open(folder, error);
    if (fd < 0)
        error = folder + ": " + error;
    return fd;
}

void CScanner::closeOutputFolder(int fd) {
    if (fd != outputFd)
        CFolderDescriptor::close(fd);
}

int CScanner::writeFolder() {
    if (writeFd < 0 && folderError.empty())
        writeFd = openOutputFolder(folderError);
    return writeFd;
}

void CScanner::closeWriteFolder() {
    closeOutputFolder(writeFd);
    writeFd = -1;
}

bool CScanner::writeAndCount(CBaseFile* file) {
    const int folderFd = writeFolder();
    bool written = false;
    if (folderFd >= 0) {
        written = writeFoundFile(file, folderFd);
    } else {
        CScanFrontEnd::tagPhoto photo;
        photo.number = resume.writtenBefore() + ++photosHandled;
        photo.byteOffset = access->sectorToByteOffset(file->startSector);
        photo.fileName = file->fileName();
        noteNotWritten(photo, CScanFrontEnd::NotWritten::FolderGone, folderError);
    }
    if (written) {
        ++writtenCount;
        scanDialog->publishSavedCount(writtenCount);
    }
    return written;
}

void CScanner::writeFound(CBaseFile* file) {
    // Abandoned: nothing more is written.
    if (scanDialog->stopRequest() == CScanFrontEnd::StopRequest::Abandon) {
        ++leftByAbandon;
        return;
    }
    const tagResumeFound entry{file->startSector, file->lastSector, file->endOffset};
    if (!writeAndCount(file)) {
        if (writingAbandoned)
            ++leftByAbandon;
        else
            resume.noteUnwritten(entry);
    }
    ++handledWhileSweeping;
}

void CScanner::writePendingFiles() {
    for (auto& file : found)
        writeFound(file.get());
    found.clear();
    // They all began before the point the sweep goes on from.
    resume.notePoint(0, writtenCount);
}

void CScanner::keepCandidateBytes() {
    const CBaseFile* candidate = carver->followed();
    if (!candidate || !holding || !inHandBase || candidate->startSector >= heldSector ||
        inHandFirst >= heldSector) {
        carryCount = 0;
        return;
    }
    // The candidate's sectors in hand, before the held one.
    const uint64_t from = std::max(candidate->startSector, inHandFirst);
    const uint64_t count = heldSector - from;
    // Joined to what the runs before left, unless that grows past one run
    // (the front of a candidate that long is read again).
    const bool joins = carryCount > 0 && carryFirst + carryCount == from &&
                       carryFirst >= candidate->startSector && carryCount + count <= bufferSectors;
    if (!joins) {
        carryFirst = from;
        carryCount = 0;
    }
    if (count > bufferSectors) {
        carryCount = 0;
        return;
    }
    carry.resize(size_t(sectorSize) * bufferSectors);
    std::memcpy(carry.data() + size_t(carryCount) * sectorSize,
                inHandBase + size_t(from - inHandFirst) * sectorSize, size_t(count) * sectorSize);
    carryCount += count;
}

const unsigned char* CScanner::pieceBytes(uint64_t first, uint64_t last, std::string& error) {
    if (inHandBase && first >= inHandFirst)
        return inHandBase + size_t(first - inHandFirst) * sectorSize;
    // While sweeping, the sweep's buffers are in use.
    unsigned char* into = buffer;
    if (writeAsFound) {
        writeStorage.resize(size_t(sectorSize) * bufferSectors);
        into = writeStorage.data();
    }
    // From the end: the sectors in hand, then those kept from the runs
    // before (when they lead up to the ones in hand), then the source.
    uint64_t readEnd = last + 1; // the sectors before this one are read
    if (inHandBase && last >= inHandFirst) {
        std::memcpy(into + size_t(inHandFirst - first) * sectorSize, inHandBase,
                    size_t(last - inHandFirst + 1) * sectorSize);
        readEnd = inHandFirst;
    }
    if (inHandBase && carryCount > 0 && carryFirst + carryCount == inHandFirst &&
        carryFirst < readEnd) {
        const uint64_t from = std::max(first, carryFirst);
        std::memcpy(into + size_t(from - first) * sectorSize,
                    carry.data() + size_t(from - carryFirst) * sectorSize,
                    size_t(readEnd - from) * sectorSize);
        readEnd = from;
    }
    if (readEnd > first && !access->readSectors(first, readEnd - 1, into)) {
        error = "cannot read sectors " + std::to_string(first) + " to " + std::to_string(last) +
                " from the source";
        return nullptr;
    }
    return into;
}

void CScanner::noteNotWritten(const CScanFrontEnd::tagPhoto& photo, CScanFrontEnd::NotWritten why,
                              const std::string& reason) {
    failures.push_back({photo.fileName, reason, why});
    if (scanDialog)
        scanDialog->photoNotWritten(photo, why, reason);
}

bool CScanner::writeFoundFile(CBaseFile* file, int folderFd) {
    using NotWritten = CScanFrontEnd::NotWritten;
    const std::string name = file->fileName();
    CScanFrontEnd::tagPhoto photo;
    photo.number = resume.writtenBefore() + ++photosHandled;
    photo.byteOffset = access->sectorToByteOffset(file->startSector);
    photo.fileName = name;
    if (file->pieces.empty()) {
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
        if (!writingAbandoned)
            return fail(error, out.failureErrno() != 0 ? NotWritten::CannotWrite
                                                       : NotWritten::SourceUnreadable);
        out.discard();
        return false;
    }
    while (file->pieces.empty()) { // a file in one stretch
        // Abandon stops the file being written, however long it is; what
        // was written of it goes.
        if (scanDialog && scanDialog->stopRequest() == CScanFrontEnd::StopRequest::Abandon) {
            out.discard();
            writingAbandoned = true;
            return false;
        }
        const uint64_t first = file->startSector;
        uint64_t last = first + (bufferSectors - 1);
        size_t length = size_t(sectorSize) * bufferSectors;
        const bool final = first + (bufferSectors - 1) >= file->lastSector;
        if (final) {
            last = file->lastSector;
            length = size_t(file->lastSector - first) * sectorSize + file->endOffset + 1;
        }
        const unsigned char* bytes = pieceBytes(first, last, error);
        if (!bytes)
            return fail(error, NotWritten::SourceUnreadable);
        if (!out.write(bytes, length, error))
            return fail(error, NotWritten::CannotWrite);
        log.addPiece(access->sectorToByteOffset(first), bytes, length);
        file->startSector = last + 1;
        if (final)
            break;
    }
    log.finishFile(out.descriptor());
    // A file counts as written once its bytes are on the output disk, in a
    // folder that can still be reached.
    if (!out.flush(error))
        return fail(error, NotWritten::CannotWrite);
    if (!CFolderDescriptor::reachable(folderFd, error))
        return fail(error, NotWritten::FolderGone);
    CRecoveredFile::Placement placement;
    std::string finalName;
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
    if (scanDialog)
        scanDialog->photoWritten(photo);
    return true;
}

bool CScanner::writePieces(CBaseFile* file, CRecoveredFile& out, std::string& error) {
    uint64_t length = 0;
    for (const tagFilePiece& piece : file->pieces)
        length += piece.length;
    if (!file->bytesInHand.empty() && file->bytesInHand.size() == length)
        return writeBytesInHand(file, out, error);
    CPieceReader input([this](uint64_t first, uint64_t last,
                              void* into) { return access->readSectors(first, last, into); },
                       sectorSize, size_t(sectorSize) * bufferSectors);
    input.start(file->pieces, length);
    for (;;) {
        // Abandon stops the file being written, however long it is.
        if (scanDialog && scanDialog->stopRequest() == CScanFrontEnd::StopRequest::Abandon) {
            writingAbandoned = true;
            return false;
        }
        const unsigned char* data = nullptr;
        size_t count = 0;
        if (!input.next(data, count)) {
            error =
                "cannot read sectors " + std::to_string(input.lastSector()) + " on from the source";
            return false;
        }
        if (count == 0)
            return true;
        if (!out.write(data, count, error))
            return false;
        log.addPiece(access->sectorToByteOffset(input.lastSector()) + input.lastSkip(), data,
                     count);
    }
}

bool CScanner::writeBytesInHand(CBaseFile* file, CRecoveredFile& out, std::string& error) {
    // In the same steps as the pieces are read from the source: one piece
    // at a time, at most a buffer of sectors each.
    const size_t chunkBytes = size_t(sectorSize) * bufferSectors;
    const unsigned char* data = file->bytesInHand.data();
    for (const tagFilePiece& piece : file->pieces) {
        for (uint64_t within = 0; within < piece.length;) {
            // Abandon stops the file being written, however long it is.
            if (scanDialog && scanDialog->stopRequest() == CScanFrontEnd::StopRequest::Abandon) {
                writingAbandoned = true;
                return false;
            }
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
