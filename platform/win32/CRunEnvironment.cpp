/*
 * Fills the run report on Windows. The version comes from RtlGetVersion, looked up in ntdll at run
 * time, along with the computer name and the native processor architecture. The command line is
 * taken as Windows holds it, and no user id is set.
 */
#include "platform/CRunEnvironment.h"

#include "platform/win32/CWinText.h"

#include <windows.h>

namespace {

// The version Windows really runs: GetVersionEx answers what the program's
// manifest claims to support, ntdll's RtlGetVersion the truth.
bool windowsVersion(OSVERSIONINFOW& info) {
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return false;
    const auto get = reinterpret_cast<RtlGetVersion>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    info.dwOSVersionInfoSize = sizeof info;
    // The size field must be set before the call. A missing export gives false, and only a zero
    // (success) status counts.
    return get && get(&info) == 0;
}

} // namespace

tagRunEnvironment CRunEnvironment::current() {
    tagRunEnvironment environment;
    OSVERSIONINFOW info{};
    if (windowsVersion(info)) {
        environment.hasSystem = true;
        environment.sysname = "Windows";
        // The release is major.minor, and the build number goes to version.
        environment.release =
            std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion);
        environment.version = "build " + std::to_string(info.dwBuildNumber);
        wchar_t host[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
        // length counts the terminating NUL on input. A failure leaves host empty.
        if (::GetComputerNameW(host, &length))
            environment.host = CWinText::narrow(host);
        SYSTEM_INFO system{};
        ::GetNativeSystemInfo(&system);
        // Only AMD64 gets a name; every other architecture, 32-bit x86 included, reports "other".
        environment.arch =
            system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? "x86_64" : "other";
    }
    // The command line is filled even when the version lookup failed, and it is not rebuilt word
    // by word as on Linux.
    environment.commandLine = CWinText::narrow(::GetCommandLineW());
    return environment;
}
