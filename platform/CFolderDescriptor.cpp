#include "platform/CFolderDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int CFolderDescriptor::open(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        error = std::strerror(errno);
    return fd;
}

int CFolderDescriptor::openChild(int parentFd, const std::string& name, std::string& error) {
    int failure = 0;
    if (::mkdirat(parentFd, name.c_str(), 0755) != 0 && errno != EEXIST)
        failure = errno;
    const int fd =
        failure ? -1
                : ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        error = std::strerror(failure ? failure : errno);
    return fd;
}

void CFolderDescriptor::close(int fd) {
    if (fd >= 0)
        ::close(fd);
}

bool CFolderDescriptor::reachable(int fd, std::string& reason) {
    // The descriptor's mount, by its id; a mount taken out of the tree is
    // no longer in this process's mount table. Without /proc nothing can be
    // told: the folder counts as reachable.
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string line, mountId;
    while (mountId.empty() && std::getline(info, line))
        if (line.rfind("mnt_id:", 0) == 0)
            mountId = line.substr(line.find_first_not_of(" \t", 7));
    std::ifstream table("/proc/self/mountinfo");
    if (mountId.empty() || !table)
        return true;
    while (std::getline(table, line))
        if (line.compare(0, mountId.size() + 1, mountId + " ") == 0)
            return true;
    reason = "the output folder is no longer reachable (its file system was unmounted)";
    return false;
}
