#pragma once

#include <string>

// Where a file or folder open as a C runtime descriptor is now, as Windows
// names it (the final path, links resolved).
class CWinHandlePath {
public:
    // The path of what fd is open on; "" when it cannot be told.
    static std::wstring ofDescriptor(int fd);
};
