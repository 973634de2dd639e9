#pragma once

#include <string>

// A folder opened for writing files into it by name, as a descriptor: on
// Linux a read-only directory descriptor (close-on-exec), on Windows a C
// runtime descriptor over a directory handle that keeps the folder from
// being renamed or removed while it is open.
class CFolderDescriptor {
public:
    // The open folder, or -1 with the reason in error.
    static int open(const std::string& path, std::string& error);
    static void close(int fd);
    // The folder name inside the open folder parentFd, made when missing
    // and opened the same way; a link planted under the name is not
    // followed. -1 with the reason in error.
    static int openChild(int parentFd, const std::string& name, std::string& error);
    // False, with the reason, when the open folder can no longer be reached
    // by anyone: its file system was unmounted (lazily, umount -l) while it
    // was open, so files put there vanish with the last descriptor.
    static bool reachable(int fd, std::string& reason);
};
