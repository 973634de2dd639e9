/*
 * Opens a source for reading, falling back to udisks2 and then the pkexec helper when a block
 * device is refused for lack of rights. Only EACCES or EPERM, on a path that is not an image file,
 * in a process not running as root, gets past the first try. Each later failure is thrown with the
 * route it went through.
 */
#include "privilege/CDeviceOpener.h"

#include "platform/CBlockTopology.h"
#include "platform/CFileDevice.h"
#include "privilege/CPkexecOpener.h"
#include "privilege/CUDisks2Opener.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

bool CDeviceOpener::isOnSystemDisk(const std::string& path) {
    struct stat device {
    }, root{};
    // True only for a block device on the same disk as the file system mounted at /. Any stat
    // failure gives false.
    return ::stat(path.c_str(), &device) == 0 && S_ISBLK(device.st_mode) &&
           ::stat("/", &root) == 0 && CBlockTopology().sharesDisk(device.st_rdev, root.st_dev);
}

std::shared_ptr<CFileDevice> CDeviceOpener::open(const std::string& path, bool imageFile,
                                                 const std::atomic<bool>& stop) {
    try {
        return CFileDevice::open(path);
    } catch (const CDeviceOpenError& failure) {
        const bool rightsMissing = failure.errorCode == EACCES || failure.errorCode == EPERM;
        // Image files, other errors, and a process already running as root rethrow the first
        // failure unchanged.
        if (imageFile || !rightsMissing || ::geteuid() == 0)
            throw;
    }

    int fd = -1;
    std::string error;
    switch (CUDisks2Opener::open(path, stop, fd, error)) {
    case CUDisks2Opener::Result::Opened:
        return CFileDevice::adopt(fd, path);
    case CUDisks2Opener::Result::Failed:
        throw CDeviceOpenError(path + ": udisks2: " + error, EACCES,
                               CDeviceOpenError::RightsRoute::UDisks2);
    case CUDisks2Opener::Result::Unavailable:
        // Only an unavailable udisks2 falls through to pkexec; a refusal stops with udisks2 named.
        break;
    }
    // The person chose the disk the system runs from in the list, which
    // marks it: the helper is told so, and polkit names it in its prompt.
    const bool pkexecThere = CPkexecOpener::available();
    fd = CPkexecOpener::open(path, isOnSystemDisk(path), stop, error);
    if (fd < 0)
        throw CDeviceOpenError(path + ": pkexec: " + error, EACCES,
                               pkexecThere ? CDeviceOpenError::RightsRoute::Pkexec
                                           : CDeviceOpenError::RightsRoute::Missing);
    // Either route hands back a descriptor, which adopt takes over as the device.
    return CFileDevice::adopt(fd, path);
}
