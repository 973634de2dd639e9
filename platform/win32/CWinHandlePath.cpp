/*
 * Asks Windows for the final, normalized path of a descriptor's handle, growing the buffer until
 * the path fits. Any failure gives an empty string.
 */
#include "platform/win32/CWinHandlePath.h"

#include <io.h>
#include <vector>
#include <windows.h>

std::wstring CWinHandlePath::ofDescriptor(int fd) {
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE)
        return std::wstring();
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), DWORD(path.size()),
                                                         FILE_NAME_NORMALIZED);
        if (length == 0)
            return std::wstring();
        if (length < path.size())
            return std::wstring(path.data(), length);
        // A result not below the buffer size is the length needed including its NUL, so the buffer
        // grows to it and the call is repeated.
        path.resize(length + 1);
    }
}
