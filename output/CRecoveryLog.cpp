/*
 * Collects, for the report, the unreadable stretches of a sweep and a record of each recovered
 * file. That record is built up in current by beginFile, addPiece and finishFile. fileWritten then
 * moves it into written and starts a fresh one, while the one digest object is reset for each
 * file.
 */
#include "output/CRecoveryLog.h"

#if VALLORA_WITH_REPORT
#include "output/CPhotoDate.h"
#include "platform/CFileDate.h"
#endif

void CRecoveryLog::noteUnreadable(uint64_t offset, uint64_t length) {
    // A stretch that starts where the last one ends lengthens it instead of adding an entry.
    if (!unreadable.empty() && unreadable.back().offset + unreadable.back().length == offset) {
        unreadable.back().length += length;
        return;
    }
    unreadable.push_back({offset, length});
}

void CRecoveryLog::beginFile() {
    current = tagRecoveredFile();
    if (hashing)
        digest.reset();
}

void CRecoveryLog::addPiece(uint64_t imageOffset, const unsigned char* data, size_t length) {
#if VALLORA_WITH_REPORT
    // Only the first piece, seen while size is still 0, is searched for the photo's date.
    if (current.size == 0 && photoDates)
        current.hasPhotoDate = CPhotoDate::read(data, length, current.photoDate);
#endif
    // A piece read right where the last run ends on the source extends that run: 512 bytes at
    // 4096, then 512 at 4608, make one run of 1024.
    if (!current.runs.empty() &&
        current.runs.back().imageOffset + current.runs.back().length == imageOffset)
        current.runs.back().length += length;
    else
        current.runs.push_back({current.size, imageOffset, length});
    current.size += length;
    if (hashing)
        digest.update(data, length);
}

void CRecoveryLog::finishFile(int fd) {
#if VALLORA_WITH_REPORT
    // A file system that cannot take the date keeps the time of recovery.
    if (current.hasPhotoDate && !CFileDate::setModified(fd, current.photoDate))
        current.hasPhotoDate = false;
#else
    (void)fd;
#endif
    if (hashing)
        current.sha256 = digest.hexDigest();
}

void CRecoveryLog::fileWritten(const std::string& name, bool ownDate) {
    current.fileName = name;
    if (!ownDate)
        current.hasPhotoDate = false;
    // current is moved out and then reset, so the next file starts from an empty record.
    written.push_back(std::move(current));
    current = tagRecoveredFile();
}

void CRecoveryLog::prefixNames(size_t first, const std::string& prefix) {
    for (size_t k = first; k < written.size(); ++k)
        written[k].fileName = prefix + written[k].fileName;
}
