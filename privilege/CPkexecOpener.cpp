/*
 * Finds pkexec and the vallora-open-device helper, runs them with one end of a Unix socket pair as
 * the helper's standard output, and waits for a descriptor on the other end. open checks that both
 * executables exist and passes them to runHelper. runHelper polls the socket in 100 ms steps so
 * that the stop flag is seen while the password prompt is up, then reaps the child through waitFor
 * and leaves a slow one to a detached thread. Failures come back as -1 with a message in error.
 */
#include "privilege/CPkexecOpener.h"

#include "privilege/CFdPassing.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

#ifndef VALLORA_HELPER_PATH
#define VALLORA_HELPER_PATH "/usr/libexec/vallora/vallora-open-device"
#endif

// The compiled-in path is tried before the copy next to the program; an empty string means neither
// is executable.
std::string CPkexecOpener::helperPath() {
    if (::access(VALLORA_HELPER_PATH, X_OK) == 0)
        return VALLORA_HELPER_PATH;
    const QString local = QCoreApplication::applicationDirPath() + "/vallora-open-device";
    if (::access(local.toLocal8Bit().constData(), X_OK) == 0)
        return local.toStdString();
    return {};
}

bool CPkexecOpener::available() {
    return !QStandardPaths::findExecutable("pkexec").isEmpty() && !helperPath().empty();
}

int CPkexecOpener::open(const std::string& devicePath, bool systemDisk,
                        const std::atomic<bool>& stop, std::string& error) {
    const QString pkexec = QStandardPaths::findExecutable("pkexec");
    const std::string helper = helperPath();
    if (pkexec.isEmpty() || helper.empty()) {
        error = "pkexec or vallora-open-device is missing";
        return -1;
    }
    return runHelper(pkexec.toStdString(), helper, devicePath, stop, error, systemDisk);
}

bool CPkexecOpener::waitFor(pid_t child, int& status, int milliseconds) {
    constexpr int kPollMs = 20;
    // Polls every 20 ms. A waitpid error other than EINTR (for example, no such child) also counts
    // as ended, so the caller does not sit out the full wait. With 500 ms it checks 26 times, at
    // waited 0, 20, ..., 500.
    for (int waited = 0;; waited += kPollMs) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            return true;
        if (waited >= milliseconds)
            return false;
        ::usleep(kPollMs * 1000);
    }
}

int CPkexecOpener::runHelper(const std::string& launcher, const std::string& helper,
                             const std::string& devicePath, const std::atomic<bool>& stop,
                             std::string& error, bool systemDisk) {
    int pair[2];
    // SOCK_CLOEXEC keeps both ends out of the child; only the dup2 copy on its standard output
    // survives the exec.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = std::string("socketpair: ") + std::strerror(errno);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the child's standard output.
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);

    std::vector<std::string> words;
    // An empty launcher makes the helper itself argv[0], so it runs directly.
    if (!launcher.empty())
        words.push_back(launcher);
    words.push_back(helper);
    if (systemDisk)
        words.push_back(kSystemDiskOption);
    words.push_back(devicePath);
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t child = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path that opens as given;
    // findExecutable supplies such a path for pkexec.
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (spawned != 0) {
        ::close(pair[0]);
        error = words[0] + ": " + std::strerror(spawned);
        return -1;
    }

    // The password prompt may take a while; look at the stop flag meanwhile.
    int fd = -1;
    bool stopped = false;
    for (;;) {
        // Only ETIMEDOUT keeps the loop going. A descriptor, or any other failure such as the
        // socket closing when the helper exits, ends it.
        fd = CFdPassing::receiveFd(pair[0], 100);
        if (fd >= 0 || errno != ETIMEDOUT)
            break;
        if (stop.load()) {
            // pkexec runs as root: the signal may be refused (it then ends
            // once its prompt is answered or dismissed, and the helper
            // finds its socket closed).
            ::kill(child, SIGTERM);
            stopped = true;
            break;
        }
    }
    // Saved before close and waitpid can overwrite errno, for the message below.
    const int receiveError = errno;
    ::close(pair[0]);
    // Never waited for without end: a launcher that does not end soon is
    // left to a thread that reaps it whenever it ends.
    int status = 0;
    if (!waitFor(child, status, stopped ? kCancelWaitMs : kEndWaitMs)) {
        // A child that was not reaped leaves status 0, which reads as a normal exit with code 0,
        // so the message falls through to the receive error.
        status = 0;
        std::thread([child] {
            int ignored = 0;
            while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    // Cancellation is reported first, then a nonzero helper exit status, then why the receive
    // failed.
    if (fd < 0) {
        if (stopped)
            error = "cancelled";
        else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            error = "the helper failed (status " + std::to_string(WEXITSTATUS(status)) + ")";
        else
            error = std::string("no descriptor received: ") + std::strerror(receiveError);
    }
    return fd;
}
