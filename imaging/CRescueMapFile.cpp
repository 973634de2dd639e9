/*
 * Reads and writes maps in GNU ddrescue's mapfile text. load() reads a size-bounded regular file
 * through a folder descriptor and hands it to parse(). parse() skips comments, takes one current
 * position/status/pass line and then blocks that must follow each other from 0, and changes the
 * map only once all of the text is accepted. format() writes the same layout with comment lines.
 * save() writes it to a temporary beside the map, syncs it and renames it over the map, so the
 * name holds either the whole old map or the whole new one.
 */
#include "imaging/CRescueMapFile.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mapfile's numbers: long long in ddrescue.
constexpr uint64_t kMaxNumber = uint64_t(INT64_MAX);

// Splits a line into words separated by blanks.
std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        // Carriage returns count as blanks, so a map with CRLF line ends parses too.
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r')
            ++j;
        if (j > i)
            words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

// A number written as 0x hexadecimal or decimal, at most kMaxNumber.
bool numberOf(const std::string& word, uint64_t& value) {
    // "0x" alone is too short to be hex, and then fails as decimal on the x.
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const size_t from = hex ? 2 : 0;
    // At most 20 digits are scanned; the check inside the loop catches any value that still
    // overflows.
    if (word.size() <= from || word.size() - from > 20)
        return false;
    const unsigned base = hex ? 16 : 10;
    value = 0;
    for (size_t i = from; i < word.size(); ++i) {
        const char c = word[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return false;
        // value * base + digit stays within kMaxNumber exactly when value <= (kMaxNumber - digit)
        // / base, tested before multiplying so nothing wraps.
        if (value > (kMaxNumber - digit) / base)
            return false;
        value = value * base + digit;
    }
    return true;
}

bool blockStatusOf(const std::string& word, CRescueMap::Status& status) {
    if (word.size() != 1 || !std::strchr("?*/-+", word[0]))
        return false;
    status = CRescueMap::Status(word[0]);
    return true;
}

bool phaseOf(const std::string& word, CRescueMap::Phase& phase) {
    if (word.size() != 1 || !std::strchr("?*/-+", word[0]))
        return false;
    phase = CRescueMap::Phase(word[0]);
    return true;
}

// The phase's words go into a comment line of the saved map.
const char* phaseText(CRescueMap::Phase phase) {
    switch (phase) {
    case CRescueMap::Phase::Copying:
        return "Copying non-tried blocks";
    case CRescueMap::Phase::Trimming:
        return "Trimming non-trimmed blocks";
    case CRescueMap::Phase::Scraping:
        return "Scraping non-scraped blocks";
    case CRescueMap::Phase::Retrying:
        return "Retrying bad sectors";
    case CRescueMap::Phase::Finished:
        break;
    }
    return "Finished";
}

} // namespace

bool CRescueMapFile::parse(const std::string& text, CRescueMap& map, std::string& error) {
    if (text.size() > kMaxFileBytes) {
        error = "longer than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
        return false;
    }
    CRescueMap parsed;
    bool statusSeen = false;
    uint64_t end = 0; // where the next block must begin
    uint64_t blockCount = 0;
    std::vector<CRescueMap::tagBlock> blocks;
    size_t lineNumber = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t next = text.find('\n', at);
        if (next == std::string::npos)
            next = text.size();
        const std::string line = text.substr(at, next - at);
        // A last line without a newline is still read, and the loop ends once at passes the end of
        // the text.
        at = next + 1;
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        // NUL bytes are refused before the words are split, which also keeps strchr in the status
        // checks from matching the string's terminator.
        if (line.find('\0') != std::string::npos) {
            error = where + "a NUL byte";
            return false;
        }
        const std::vector<std::string> words = wordsOf(line);
        // A line whose first word begins with # is a comment, however many blanks come before it.
        if (words.empty() || words[0][0] == '#')
            continue;
        // The first line that is neither blank nor a comment is the status line; a missing pass
        // means 1, and one outside 1 to 1000 is refused.
        if (!statusSeen) {
            // current_pos current_status [current_pass]
            uint64_t pass = 1;
            if (words.size() < 2 || words.size() > 3 || !numberOf(words[0], parsed.currentPos) ||
                !phaseOf(words[1], parsed.phase) ||
                (words.size() == 3 && (!numberOf(words[2], pass) || pass < 1 || pass > 1000))) {
                error = where + "not a current position, status and pass";
                return false;
            }
            parsed.pass = uint32_t(pass);
            statusSeen = true;
            continue;
        }
        CRescueMap::tagBlock block;
        if (words.size() != 3 || !numberOf(words[0], block.pos) ||
            !numberOf(words[1], block.size) || !blockStatusOf(words[2], block.status)) {
            error = where + "not a block (position, size, status)";
            return false;
        }
        if (block.pos != end) {
            error = where + "the block does not begin where the one before ends";
            return false;
        }
        // Requiring size <= kMaxNumber - pos keeps every block's end within kMaxNumber, so end()
        // never overflows.
        if (block.size == 0 || block.size > kMaxNumber - block.pos) {
            error = where + "a block of no size, or reaching past the largest position";
            return false;
        }
        // The limit counts blocks as written, before neighbours of one status are merged.
        if (++blockCount > kMaxBlocks) {
            error = "more than " + std::to_string(kMaxBlocks) + " blocks";
            return false;
        }
        end = block.end();
        if (!blocks.empty() && blocks.back().status == block.status)
            blocks.back().size += block.size;
        else
            blocks.push_back(block);
    }
    if (!statusSeen) {
        error = "no current position and status line";
        return false;
    }
    if (blocks.empty()) {
        error = "no blocks";
        return false;
    }
    // Only header fields went into parsed; map is changed here alone, after every line passed, so
    // a refused text leaves it as it was.
    map.assign(blocks);
    map.currentPos = parsed.currentPos;
    map.phase = parsed.phase;
    map.pass = parsed.pass;
    return true;
}

std::string CRescueMapFile::format(const CRescueMap& map, const std::string& program,
                                   const std::string& startTime) {
    std::string text = "# Mapfile. Created by " + program + "\n";
    text += "# Start time:   " + startTime + "\n";
    text += "# Current time: " + timeText() + "\n";
    text += std::string("# ") + phaseText(map.phase) + "\n";
    text += "# current_pos  current_status  current_pass\n";
    // Each number takes at most 0x and 16 hex digits, and %08 pads small ones, e.g. 4096 is
    // written as 0x00001000.
    char line[96];
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "     %c               %u\n", map.currentPos,
                  char(map.phase), map.pass);
    text += line;
    text += "#      pos        size  status\n";
    for (const CRescueMap::tagBlock& block : map.blocks()) {
        std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", block.pos,
                      block.size, char(block.status));
        text += line;
    }
    return text;
}

bool CRescueMapFile::load(int folderFd, const std::string& name, CRescueMap& map,
                          std::string& error) {
    error.clear();
    // Only a missing file leaves error empty, which both callers take as no map.
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno != ENOENT)
            error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    std::string text;
    bool read = false;
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
    } else if (uint64_t(st.st_size) > kMaxFileBytes) {
        error = "longer than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
    } else {
        // Exactly st_size bytes are read; a file that shrinks while being read gives "shorter than
        // its size".
        text.resize(size_t(st.st_size));
        size_t got = 0;
        read = true;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = n < 0 ? std::strerror(errno) : "shorter than its size";
                read = false;
                break;
            }
            got += size_t(n);
        }
    }
    ::close(fd);
    // parse() runs only on a complete read.
    return read && parse(text, map, error);
}

bool CRescueMapFile::save(int folderFd, const std::string& name, const std::string& text,
                          std::string& error) {
    std::random_device random;
    std::string temporary;
    int fd = -1;
    // The temporary's name has a random part; up to 16 names are tried while the name is taken,
    // and any other error ends the attempts.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char part[20];
        std::snprintf(part, sizeof part, "%08x", unsigned(random()));
        // A leading dot hides the temporary from a plain listing.
        temporary = "." + name + "." + part + ".tmp";
        fd = ::openat(folderFd, temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = std::string("cannot create a temporary beside it: ") + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    bool written = true;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of no bytes is reported as EIO, so error is never empty on failure.
            error = std::strerror(n < 0 ? errno : EIO);
            written = false;
            break;
        }
        done += size_t(n);
    }
    // Syncing before the rename puts the data on disk before the map's name points at it.
    if (written && ::fsync(fd) != 0) {
        error = std::strerror(errno);
        written = false;
    }
    // A failing close counts only when nothing failed earlier, so the first error is the one kept.
    if (::close(fd) != 0 && written) {
        error = std::strerror(errno);
        written = false;
    }
    if (written && ::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) != 0) {
        error = std::strerror(errno);
        written = false;
    }
    // On any failure the temporary is removed, and the old map stays under its name.
    if (!written) {
        ::unlinkat(folderFd, temporary.c_str(), 0);
        return false;
    }
    ::fsync(folderFd);
    return true;
}

std::string CRescueMapFile::timeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    // Local time as year-month-day hours:minutes:seconds, for the map's comment lines.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}
