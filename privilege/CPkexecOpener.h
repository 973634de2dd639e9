#pragma once

#include <atomic>
#include <string>
#include <sys/types.h>

// Opens a block device through pkexec and the vallora-open-device helper:
// polkit asks for the administrator's password, the helper opens the device
// as root and passes the read-only descriptor back. The program itself never
// runs as root.
class CPkexecOpener {
public:
    // Asks the helper for the disk that holds the running system, which it
    // refuses otherwise (polkit asks under an action of its own then).
    static constexpr const char* kSystemDiskOption = "--system-disk";
    // How long a stopped launcher (pkexec, which runs as root and may not
    // take a signal from us) is waited for, and any launcher once the
    // descriptor came or the socket closed; one that takes longer is left
    // to a thread that reaps it.
    static constexpr int kCancelWaitMs = 500;
    static constexpr int kEndWaitMs = 5000;

    // The helper to run: the installed one, or the one built next to the
    // program.
    static std::string helperPath();
    // True when pkexec and the helper are there.
    static bool available();
    // The descriptor, or -1 with error set. Gives up when stop becomes true
    // (at once, whatever pkexec and its prompt do).
    static int open(const std::string& devicePath, bool systemDisk, const std::atomic<bool>& stop,
                    std::string& error);
    // The same with a chosen launcher and helper (tests run the helper
    // without pkexec by passing an empty launcher).
    static int runHelper(const std::string& launcher, const std::string& helper,
                         const std::string& devicePath, const std::atomic<bool>& stop,
                         std::string& error, bool systemDisk = false);

private:
    // True once child ended (status set) within milliseconds.
    static bool waitFor(pid_t child, int& status, int milliseconds);
};
