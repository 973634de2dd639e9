/*
 * Sets an open file's modification time with futimens, leaving the access time unchanged.
 */
#include "platform/CFileDate.h"

#include <fcntl.h>
#include <sys/stat.h>

bool CFileDate::setModified(int fd, time_t when) {
    const timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    return ::futimens(fd, times) == 0;
}
