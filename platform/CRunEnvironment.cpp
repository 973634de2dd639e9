/*
 * Gathers the uname names, the real user id and the process's command line for a run report. The
 * command line comes from /proc/self/cmdline, whose arguments are NUL-separated; they are rejoined
 * with spaces, and each is quoted by shellWord where a shell would need it.
 */
#include "platform/CRunEnvironment.h"

#include <fstream>
#include <iterator>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// A word as a shell would need it quoted to give it back unchanged.
std::string shellWord(const std::string& word) {
    // A non-empty word made only of these characters is given back as it is. An empty word falls
    // through and becomes ''.
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789-_=+./:,@%") == std::string::npos)
        return word;
    // Inside single quotes only the quote itself is special, so each quote becomes '\'' (close,
    // escaped quote, reopen): it's comes out as 'it'\''s'.
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// This process's command line, as typed.
std::string commandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string line;
    size_t from = 0;
    while (from < all.size()) {
        size_t end = all.find('\0', from);
        // A last argument with no NUL after it still ends at the end of the data.
        if (end == std::string::npos)
            end = all.size();
        if (!line.empty())
            line += ' ';
        line += shellWord(all.substr(from, end - from));
        // Stepping past the NUL ends the loop after the last argument. An unreadable file gives an
        // empty line.
        from = end + 1;
    }
    return line;
}

} // namespace

tagRunEnvironment CRunEnvironment::current() {
    tagRunEnvironment environment;
    utsname system{};
    if (::uname(&system) == 0) {
        environment.hasSystem = true;
        environment.sysname = system.sysname;
        environment.release = system.release;
        environment.version = system.version;
        environment.host = system.nodename;
        environment.arch = system.machine;
    }
    environment.commandLine = commandLine();
    // Unlike the Windows build, the user id is always filled here.
    environment.hasUid = true;
    environment.uid = ::getuid();
    return environment;
}
