#include "platform/CFileDate.h"

#include <io.h>
#include <windows.h>

namespace {

// FILETIME counts 100-nanosecond ticks from 1601-01-01 (UTC).
constexpr long long kTicksPerSecond = 10000000;
constexpr long long kSecondsFrom1601To1970 = 11644473600LL;

} // namespace

bool CFileDate::setModified(int fd, time_t when) {
    const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const long long ticks =
        (static_cast<long long>(when) + kSecondsFrom1601To1970) * kTicksPerSecond;
    if (ticks < 0)
        return false;
    FILETIME modified{};
    modified.dwLowDateTime = DWORD(static_cast<unsigned long long>(ticks));
    modified.dwHighDateTime = DWORD(static_cast<unsigned long long>(ticks) >> 32);
    // Set on the handle the file was written through: Windows then keeps
    // this time when the handle is closed.
    return ::SetFileTime(file, nullptr, nullptr, &modified) != 0;
}
