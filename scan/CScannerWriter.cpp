// The scanner's side of the writing (CRecoveryWriter writes each file):
// every found image is written while sweeping, from the sectors in hand
// (the rest read again from the volume), and after the sweep read again.
#include "platform/CInvokingUser.h"
#include "scan/CScanFrontEnd.h"
#include "scan/CScanner.h"
#include "volume/CVolumeAccess.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

bool CScanner::handFilesToInvokingUser() {
    tagInvokingUser user;
    if (!CInvokingUser::find(user))
        return false;
    writer.setOwner(user.uid, user.gid);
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
        std::snprintf(text, sizeof text, "成功恢复%u个文件",
                      writer.filesWritten() + resume.writtenBefore());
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
    // The thorough mode writes its photos while sweeping, and keeps its
    // resume file itself.
    const bool keeping = resume.kept() && !thorough();
    if (keeping) {
        for (const auto& file : found)
            entries.push_back({file->startSector, file->lastSector, file->endOffset});
        done.assign(entries.size(), 0);
    }

    size_t index = 0;
    for (auto& file : found) {
        if (scanDialog->stopRequest() == CScanFrontEnd::StopRequest::Abandon)
            break;
        const bool written = writer.writeAndCount(file.get());
        file.reset();
        ++handled;
        if (keeping) {
            done[index] = written;
            resume.saveWriting(entries, done, false, writer.abandoned());
        }
        ++index;
        showProgress();
    }
    if (scanDialog->stopRequest() == CScanFrontEnd::StopRequest::Abandon && handled < total) {
        writer.markAbandoned();
        leftByAbandon += total - handled;
    }
    if (keeping)
        resume.saveWriting(entries, done, true, writer.abandoned());
    writer.closeWriteFolder();
    fileCount = writer.filesWritten();
    found.clear();
}

void CScanner::writeFound(CBaseFile* file) {
    // Abandoned: nothing more is written.
    if (scanDialog->stopRequest() == CScanFrontEnd::StopRequest::Abandon) {
        ++leftByAbandon;
        return;
    }
    const tagResumeFound entry{file->startSector, file->lastSector, file->endOffset};
    if (!writer.writeAndCount(file)) {
        if (writer.abandoned())
            ++leftByAbandon;
        else if (thorough())
            unwrittenPhotos.push_back(
                file->pieces.empty()
                    ? std::vector<tagFilePiece>{{file->startSector, 0,
                                                 (entry.lastSector - entry.startSector) *
                                                         sectorSize +
                                                     entry.endOffset + 1}}
                    : file->pieces);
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
    resume.notePoint(0, writer.filesWritten());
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
