// The partial files the carving kept, written into their own folder, and
// the summary's part on them and on the duplicates skipped.
#include "platform/CFolderDescriptor.h"
#include "scan/CScanFrontEnd.h"
#include "scan/CScanner.h"

#include <cstdio>

// Writes the partial files the carving kept into a subfolder named kPartialFolder under the
// writer's output folder, then builds the summary's text on them and on the duplicates skipped.
// Names the write adds to the log, failures and renamed lists are prefixed with that folder, so
// reports show where each file went. partialsWritten, set here, is what carvingSummary reports, so
// the summary must come after the writing.
void CScanner::writePartialFiles() {
    // Reset first, so a run with nothing written reports no partial files.
    partialsWritten = 0;
    if (partialFiles.empty())
        return;
    const std::string shown = std::string(kPartialFolder) + "/";
    // On a folder error, every partial file is recorded as failed under the folder's name and the
    // list is emptied.
    auto failAll = [&](const std::string& reason) {
        for (const auto& file : partialFiles)
            writer.failures().push_back({shown + file->fileName(), reason});
        partialFiles.clear();
    };
    std::string error;
    const int parentFd = writer.openOutputFolder(error);
    if (parentFd < 0)
        return failAll(error);
    const int folderFd = CFolderDescriptor::openChild(parentFd, kPartialFolder, error);
    writer.closeOutputFolder(parentFd);
    if (folderFd < 0)
        return failAll("cannot use the folder: " + error);

    for (auto& file : partialFiles) {
        // On abandon the remaining files are neither written nor listed as failures.
        if (scanDialog->stopRequest() == CScanFrontEnd::StopRequest::Abandon)
            break;
        std::vector<tagWriteFailure>& failures = writer.failures();
        std::vector<tagRenamedFile>& renamed = writer.renamedFiles();
        // Sizes taken before the write mark what it adds: with 3 failures before and 4 after, only
        // failures[3] gets the prefix.
        const size_t failed = failures.size(), renamedBefore = renamed.size();
        const size_t logged = log.files().size();
        if (writer.write(file.get(), folderFd))
            ++partialsWritten;
        log.prefixNames(logged, shown);
        for (size_t k = failed; k < failures.size(); ++k)
            failures[k].fileName = shown + failures[k].fileName;
        for (size_t k = renamedBefore; k < renamed.size(); ++k) {
            renamed[k].fileName = shown + renamed[k].fileName;
            renamed[k].savedName = shown + renamed[k].savedName;
        }
    }
    CFolderDescriptor::close(folderFd);
    partialFiles.clear();
}

std::string CScanner::carvingSummary() const {
    std::string text;
    char part[96];
    // Each part opens with a comma, so it follows text already in the summary.
    if (duplicateCount > 0) {
        std::snprintf(part, sizeof part, ",跳过%u个重复文件", duplicateCount);
        text += part;
    }
    if (partialsWritten > 0) {
        std::snprintf(part, sizeof part, ",%u个不完整文件存入%s文件夹", partialsWritten,
                      kPartialFolder);
        text += part;
    }
    return text;
}
