#include "scan/CScanJob.h"

#include "output/CDfxmlReport.h"
#include "output/CSourceIdentity.h"
#include "platform/CDevice.h"
#include "scan/CScanner.h"

bool CScanJob::prepare(CScanner& scanner, CDevice& device, const std::string& fileSystem,
                       CVolumeOpener::Kind kind, const tagScanJobOptions& options) {
    if (options.folderFd >= 0)
        scanner.setOutputDescriptor(options.folderFd);
    scanner.handFilesToInvokingUser();
    if (options.thorough)
        scanner.setThorough(options.keepPartial, options.decodeThreads);
    if (options.report)
        scanner.setReport(CDfxmlReport::describeSource(options.program, device, fileSystem,
                                                       options.fileSystem, kind));
    scanner.setPhotoDates(options.photoDates);
    scanner.setKnownUnreadable(device.notCopiedAreas());

    // The thorough mode keeps no resume file.
    bool kept = true;
    if (!options.thorough) {
        tagResumeState base;
        kept = CSourceIdentity::of(device, base.source);
        if (kept) {
            base.sourcePath = options.sourcePath;
            base.fileSystemChoice = options.recordedFileSystem;
            base.imageSectorSize = options.imageSectorSize;
            base.report = options.report;
            base.photoDates = options.photoDates;
            base.forceOutput = options.forceOutput;
            scanner.keepResumeFile(base);
        }
    }
    if (options.resume)
        scanner.resumeFrom(*options.resume);
    return kept;
}
