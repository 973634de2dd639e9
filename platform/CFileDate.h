#pragma once

#include <ctime>

// The modification time of an open file.
class CFileDate {
public:
    // Sets the modification time of the open file fd to when (the access
    // time is left); false when the file system does not take it.
    static bool setModified(int fd, time_t when);
};
