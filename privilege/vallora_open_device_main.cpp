// vallora-open-device [--system-disk] DEVICE
//
// Started by the desktop program through pkexec when udisks2 is not there.
// Opens one block device read-only and passes the descriptor back over
// standard output, which must be a Unix socket. It runs as root on a path a
// user chose, so it opens nothing it has not looked at first: the path must
// lead to a block device under /dev (a link anywhere else, to a secret file
// or /proc/self/mem, is refused without being opened); the device is looked
// at through an O_PATH descriptor and only then opened, through that very
// descriptor, without blocking (a FIFO swapped in can never hold it up);
// and the disk that holds the running system is refused unless
// --system-disk asks for it (polkit asks for the password under its own
// action then).
#include "platform/CBlockTopology.h"
#include "privilege/CFdPassing.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kDevFolder = "/dev/";
constexpr const char* kSystemDiskOption = "--system-disk";

// Exit statuses: refused before anything was opened, or failed.
constexpr int kExitUsage = 2;
constexpr int kExitRefused = 1;

int refuse(const std::string& path, const std::string& why, int status = kExitRefused) {
    std::fprintf(stderr, "vallora-open-device: %s: %s\n", path.c_str(), why.c_str());
    return status;
}

bool underDev(const std::string& path) {
    return path.rfind(kDevFolder, 0) == 0 && path.find("/../") == std::string::npos;
}

// The device opened for reading through its O_PATH descriptor (the same
// inode, whatever happened to the name since), without blocking; -1 when
// it cannot be.
int reopenForReading(int pathFd, const std::string& resolved) {
    const std::string self = "/proc/self/fd/" + std::to_string(pathFd);
    int fd = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) // no /proc: the name again, checked below
        fd = ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    const bool systemDiskAllowed = argc == 3 && std::strcmp(argv[1], kSystemDiskOption) == 0;
    if (argc != 2 && !systemDiskAllowed) {
        std::fprintf(stderr, "usage: vallora-open-device [%s] /dev/DEVICE\n", kSystemDiskOption);
        return kExitUsage;
    }
    const std::string path = argv[argc - 1];
    if (!underDev(path))
        return refuse(path, "not a device path", kExitUsage);
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) != 0 || !S_ISSOCK(out.st_mode)) {
        std::fprintf(stderr, "vallora-open-device: standard output must be a socket\n");
        return kExitUsage;
    }

    // Links are followed by name only (nothing is opened): where they lead
    // must be under /dev too.
    char resolvedBytes[PATH_MAX];
    if (!::realpath(path.c_str(), resolvedBytes))
        return refuse(path, std::strerror(errno));
    const std::string resolved = resolvedBytes;
    if (!underDev(resolved))
        return refuse(path, "does not lead to a device under /dev");

    const int pathFd = ::open(resolved.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat device {};
    if (pathFd < 0 || ::fstat(pathFd, &device) != 0)
        return refuse(path, std::strerror(errno));
    if (!S_ISBLK(device.st_mode))
        return refuse(path, "not a block device");
    struct stat rootFs {};
    if (!systemDiskAllowed && ::stat("/", &rootFs) == 0 &&
        CBlockTopology().sharesDisk(device.st_rdev, rootFs.st_dev))
        return refuse(path, std::string("lies on the disk that holds the running system (") +
                                kSystemDiskOption + " opens it)");

    const int fd = reopenForReading(pathFd, resolved);
    ::close(pathFd);
    struct stat opened {};
    if (fd < 0)
        return refuse(path, std::strerror(errno));
    if (::fstat(fd, &opened) != 0 || !S_ISBLK(opened.st_mode) || opened.st_rdev != device.st_rdev) {
        ::close(fd);
        return refuse(path, "changed while it was opened");
    }
    // Reads block as usual from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return refuse(path, std::strerror(errno));
    }
    if (!CFdPassing::sendFd(STDOUT_FILENO, fd)) {
        std::fprintf(stderr, "vallora-open-device: cannot pass the device: %s\n",
                     std::strerror(errno));
        ::close(fd);
        return kExitRefused;
    }
    ::close(fd);
    return 0;
}
