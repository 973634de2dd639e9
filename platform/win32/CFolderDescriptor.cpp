#include "platform/CFolderDescriptor.h"

#include "platform/win32/CWinHandlePath.h"
#include "platform/win32/CWinText.h"

#include <fcntl.h>
#include <io.h>
#include <vector>
#include <windows.h>

namespace {

// The folder at path as a descriptor; with flags FILE_FLAG_OPEN_REPARSE_POINT
// a link under the name is opened itself, and refused.
int openFolder(const std::wstring& path, DWORD flags, std::string& error) {
    // Shared for reading and writing but not for deleting: the folder can
    // be neither removed nor renamed while it is open.
    HANDLE handle =
        ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = CWinText::errorText(::GetLastError());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT &&
         flags & FILE_FLAG_OPEN_REPARSE_POINT)) {
        ::CloseHandle(handle);
        error = "not a folder";
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
    if (fd < 0) {
        ::CloseHandle(handle);
        error = "too many open files";
    }
    return fd;
}

} // namespace

int CFolderDescriptor::open(const std::string& path, std::string& error) {
    return openFolder(CWinText::widen(path), 0, error);
}

int CFolderDescriptor::openChild(int parentFd, const std::string& name, std::string& error) {
    const std::wstring parent = CWinHandlePath::ofDescriptor(parentFd);
    if (parent.empty()) {
        error = CWinText::errorText(::GetLastError());
        return -1;
    }
    const std::wstring path = parent + L"\\" + CWinText::widen(name);
    if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        error = CWinText::errorText(::GetLastError());
        return -1;
    }
    return openFolder(path, FILE_FLAG_OPEN_REPARSE_POINT, error);
}

void CFolderDescriptor::close(int fd) {
    if (fd >= 0)
        ::_close(fd);
}

bool CFolderDescriptor::reachable(int, std::string&) {
    return true; // the open handle keeps the folder where it is
}
