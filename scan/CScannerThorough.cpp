// The thorough mode's part of the scanner: taking over the photos the
// decoding proved, and writing the partial files into their own folder.
#include "carve/CThoroughCarver.h"
#include "platform/CFolderDescriptor.h"
#include "scan/CScanFrontEnd.h"
#include "scan/CScanner.h"

#include <cstdio>

void CScanner::finishThoroughSweep() {
    carver->finish();
    // No listed deleted file replaces a photo any more.
    if (writeAsFound)
        writeProvenPhotos(false);
    for (auto& photo : carver->photos)
        tracker->foundFiles.push_back(std::move(photo));
    partialFiles = std::move(carver->partials);
    duplicateCount = carver->duplicates;
    carver.reset();
}

void CScanner::writeProvenPhotos(bool holdListed) {
    std::vector<std::unique_ptr<CBaseFile>> waiting;
    for (auto& photo : carver->photos) {
        // A deleted file the volume lists at the same start takes the place
        // of the carve once it decodes: that carve waits for the end.
        // Its bytes are not held that long: it is read again when written.
        if (holdListed && carver->mayBeReplaced(*photo)) {
            std::vector<unsigned char>().swap(photo->bytesInHand);
            waiting.push_back(std::move(photo));
        } else {
            writeFound(photo.get());
        }
    }
    carver->photos = std::move(waiting);
}

void CScanner::writePartialFiles() {
    partialsWritten = 0;
    if (partialFiles.empty())
        return;
    const std::string folder = scanDialog->outputFolder();
    const std::string shown = std::string(kPartialFolder) + "/";
    auto failAll = [&](const std::string& reason) {
        for (const auto& file : partialFiles)
            failures.push_back({shown + file->fileName(), reason});
        partialFiles.clear();
    };
    // The output folder as the front end opened it, else by its name.
    std::string error;
    const int parentFd = outputFd >= 0 ? outputFd : CFolderDescriptor::open(folder, error);
    if (parentFd < 0)
        return failAll(folder + ": " + error);
    // The folder is made when missing; a link planted in its place is not followed.
    const int folderFd = CFolderDescriptor::openChild(parentFd, kPartialFolder, error);
    if (parentFd != outputFd)
        CFolderDescriptor::close(parentFd);
    if (folderFd < 0)
        return failAll("cannot use the folder: " + error);

    for (auto& file : partialFiles) {
        if (scanDialog->stopRequest() == CScanFrontEnd::StopRequest::Abandon)
            break;
        const size_t failed = failures.size(), renamedBefore = renamed.size();
        const size_t logged = log.files().size();
        if (writeFoundFile(file.get(), folderFd))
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

std::string CScanner::thoroughSummary() const {
    std::string text;
    char part[96];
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
