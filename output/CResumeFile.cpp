/*
 * Saves and restores a sweep's progress as a text file of "key value" lines in a fixed order,
 * closed by a SHA-256 line over everything before it. compose builds that text from a
 * tagResumeState. parse checks the magic, the format version and the digest, then takes each line
 * in order through CLineReader, with parseThorough reading the extra lines of a thorough sweep. On
 * POSIX systems, read opens the file without following links, checks who may have written it and
 * hands the text to parse. write fills a fresh temporary under a random name and renames it over
 * the file once it is synced. inspect then compares the recorded source identity with the
 * device's.
 */
#include "output/CResumeFile.h"

#include "output/CSha256.h"
#include "platform/CDevice.h"
#include "platform/CInvokingUser.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#endif

namespace {

// The first line is this magic, a space and the format number; parse refuses any text that does
// not start with it.
constexpr const char* kMagic = "vallora-resume";
constexpr const char* kDigestKey = "sha256";

// Bytes that would break the line or the key/value split are written as %XX.
std::string escaped(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        // Space, control bytes and % itself are escaped so a value never splits at the space after
        // its key or at a newline, and unescaping stays unambiguous: "a b" becomes "a%20b" and
        // "50%" becomes "50%25".
        if (c <= 0x20 || c == 0x7F || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += char(c);
        }
    }
    return out;
}

// Both cases are accepted although escaped writes only upper case; -1 marks a byte that is no hex
// digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool unescaped(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A % needs two more bytes after it: "%4" at the end has only one and fails, while "%41"
        // passes.
        if (i + 2 >= text.size())
            return false;
        const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += char(high * 16 + low);
        i += 2;
    }
    return true;
}

// The whole string must be one number with nothing left over. Text over 20 characters is refused
// before from_chars, which also fails on a value that overflows T; for a signed T a leading '-' is
// accepted.
template <typename T> bool number(const std::string& text, T& value) {
    if (text.empty() || text.size() > 20)
        return false;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// Exactly 64 lower-case hexadecimal characters; an upper-case digest is refused.
bool isDigest(const std::string& text) {
    if (text.size() != 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// The count comes first, then sector, skip and length of each piece: two pieces give "2 s1 k1 l1
// s2 k2 l2", the form piecesFrom reads back.
std::string piecesText(const std::vector<tagResumePiece>& pieces) {
    std::string text = std::to_string(pieces.size());
    for (const tagResumePiece& piece : pieces)
        text += ' ' + std::to_string(piece.sector) + ' ' + std::to_string(piece.skip) + ' ' +
                std::to_string(piece.length);
    return text;
}

// Splits a line's value at spaces (at most limit + 1 fields are taken).
std::vector<std::string> fieldsOf(const std::string& value, size_t limit) {
    // Adjacent spaces yield empty fields, which number later refuses; the limit ties the size of
    // the vector to the remaining piece budget.
    std::vector<std::string> fields;
    size_t at = 0;
    while (at <= value.size() && fields.size() <= limit) {
        const size_t space = value.find(' ', at);
        fields.push_back(
            value.substr(at, space == std::string::npos ? std::string::npos : space - at));
        if (space == std::string::npos)
            break;
        at = space + 1;
    }
    return fields;
}

// A count and that many pieces from fields[from] on, the last field of the
// line; every piece holds a byte, none ends past 2^64, and the total stays
// within budget.
bool piecesFrom(const std::vector<std::string>& fields, size_t from,
                std::vector<tagResumePiece>& pieces, size_t& budget) {
    // After the count field there must be exactly three fields per piece: "2 a b c d e f" read
    // from 0 has 7 - 0 - 1 = 6 = 2 * 3. A count of 0, or one above the budget, is refused.
    size_t count = 0;
    if (from >= fields.size() || !number(fields[from], count) || count == 0 || count > budget ||
        fields.size() - from - 1 != count * 3)
        return false;
    pieces.resize(count);
    for (size_t k = 0; k < count; ++k) {
        tagResumePiece& piece = pieces[k];
        const size_t at = from + 1 + 3 * k;
        // The last test refuses a piece whose skip plus length would wrap: skip 10 with length
        // UINT64_MAX - 5 fails.
        if (!number(fields[at], piece.sector) || !number(fields[at + 1], piece.skip) ||
            !number(fields[at + 2], piece.length) || piece.length == 0 ||
            piece.length > UINT64_MAX - piece.skip)
            return false;
    }
    // parseThorough passes one budget to every call, so all its kept, photo and partial lines
    // together hold at most kMaxPieces pieces.
    budget -= count;
    return true;
}

// The lines of a resume file, taken in their fixed order.
class CLineReader {
public:
    // Only a reference to text is kept, so the string must outlive the reader; parse gives it its
    // local body.
    explicit CLineReader(const std::string& text) : text(text) {}

    // The next line's value when its key is key.
    bool take(const char* key, std::string& value, std::string& error) {
        // The line is consumed even when its key is wrong. A key must be followed by a space or by
        // the end of the line, so a "written5" line is not "written"; a line with no space has an
        // empty value.
        std::string line;
        if (!nextLine(line)) {
            error = std::string("it ends before '") + key + "'";
            return false;
        }
        const size_t space = line.find(' ');
        const std::string found = line.substr(0, space);
        if (found != key) {
            error = "line " + std::to_string(lineNumber) + " is not '" + key + "'";
            return false;
        }
        value = space == std::string::npos ? "" : line.substr(space + 1);
        return true;
    }
    template <typename T> bool takeNumber(const char* key, T& value, std::string& error) {
        std::string field;
        if (!take(key, field, error))
            return false;
        if (!number(field, value)) {
            error = "line " + std::to_string(lineNumber) + ": '" + key + "' is not a number";
            return false;
        }
        return true;
    }
    // Only 0 and 1 are flags; 2 is reported as not 0 or 1 rather than as no number.
    bool takeFlag(const char* key, bool& value, std::string& error) {
        unsigned flag = 0;
        if (!takeNumber(key, flag, error))
            return false;
        if (flag > 1) {
            error = "line " + std::to_string(lineNumber) + ": '" + key + "' is not 0 or 1";
            return false;
        }
        value = flag == 1;
        return true;
    }
    bool takeText(const char* key, std::string& value, std::string& error) {
        std::string field;
        if (!take(key, field, error))
            return false;
        if (!unescaped(field, value)) {
            error = "line " + std::to_string(lineNumber) + ": '" + key + "' is badly escaped";
            return false;
        }
        return true;
    }
    // True when the next line has key key (without taking it).
    bool nextIs(const char* key) const {
        // Looks ahead without moving: the key must start at the current position and be followed
        // by a space, so neither a "keptx" line nor a bare "kept" line matches.
        const size_t length = std::strlen(key);
        return text.compare(at, length, key) == 0 && at + length < text.size() &&
               text[at + length] == ' ';
    }
    bool atEnd() const { return at >= text.size(); }
    unsigned line() const { return lineNumber; }

private:
    bool nextLine(std::string& line) {
        if (at >= text.size())
            return false;
        const size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false; // every line ends with a newline
        line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        return true;
    }

    const std::string& text;
    size_t at = 0;
    unsigned lineNumber = 0;
};

// A thorough sweep's lines, after "written" (format 2).
bool parseThorough(CLineReader& lines, tagResumeThorough& t, std::string& error) {
    // The five option lines come first and in this order. option-thorough must read 1, because the
    // thorough format is only written for a thorough sweep.
    bool on = false;
    if (!lines.takeFlag("option-thorough", on, error) ||
        !lines.takeFlag("option-keep-partial", t.keepPartial, error) ||
        !lines.takeNumber("option-threads", t.threads, error) ||
        !lines.takeNumber("next-byte", t.nextByte, error) ||
        !lines.takeNumber("duplicates", t.duplicates, error))
        return false;
    if (!on) {
        error = "a format 2 file that is not of a thorough sweep";
        return false;
    }
    t.on = true;
    if (t.threads > CResumeFile::kMaxThreads || t.duplicates > CResumeFile::kMaxWritten) {
        error = "'option-threads' or 'duplicates' is out of range";
        return false;
    }
    size_t budget = CResumeFile::kMaxPieces;
    // Reports the line just taken and returns false, so it can end a return statement.
    auto badLine = [&](const char* what) {
        error = "line " + std::to_string(lines.line()) + " is not " + what;
        return false;
    };
    std::string value;
    while (lines.nextIs("kept")) {
        // The result goes unchecked: nextIs has just seen the key and a space, and the body always
        // ends with a newline, so take cannot fail here.
        lines.take("kept", value, error);
        const std::vector<std::string> fields = fieldsOf(value, 3 + 3 * budget);
        tagResumeKept kept;
        // A kept line is length, hash and verdict, then a piece list from field 3. The verdict may
        // not be negative and the length not zero, and no more than kMaxFound kept lines are
        // accepted.
        if (fields.size() < 4 || !number(fields[0], kept.length) || !number(fields[1], kept.hash) ||
            !number(fields[2], kept.verdict) || kept.verdict < 0 || kept.length == 0 ||
            !piecesFrom(fields, 3, kept.pieces, budget) || t.kept.size() >= CResumeFile::kMaxFound)
            return badLine("a photo kept");
        t.kept.push_back(std::move(kept));
    }
    // All photo lines must come before all partial lines: a photo line after a partial one ends
    // the loop and then fails the atEnd test.
    for (auto* files : {&t.photos, &t.partials}) {
        const char* key = files == &t.photos ? "photo" : "partial";
        while (lines.nextIs(key)) {
            lines.take(key, value, error);
            std::vector<tagResumePiece> pieces;
            if (!piecesFrom(fieldsOf(value, 1 + 3 * budget), 0, pieces, budget) ||
                files->size() >= CResumeFile::kMaxFound)
                return badLine(files == &t.photos ? "a photo found" : "a partial file");
            files->push_back(std::move(pieces));
        }
    }
    // Anything left after the partial lines makes the whole file damaged.
    if (!lines.atEnd())
        return badLine("a line of a thorough sweep");
    return true;
}

} // namespace

// The lines come out in exactly the order parse takes them, so a new field needs its line in both
// places at the same position. Text values go through escaped, numbers and flags are written bare,
// and the digest line covers every byte above it, the final newline included.
std::string CResumeFile::compose(const tagResumeState& s) {
    std::ostringstream out;
    const tagResumeThorough& t = s.thorough;
    // The thorough format number is what tells parse to read the thorough lines.
    out << kMagic << ' ' << (t.on ? kThoroughFormatVersion : kFormatVersion) << '\n';
    out << "source-path " << escaped(s.sourcePath) << '\n';
    out << "source-bytes " << s.source.byteSize << '\n';
    out << "source-sector-size " << s.source.sectorSize << '\n';
    out << "source-file-system " << escaped(s.source.fileSystem) << '\n';
    out << "source-serial " << escaped(s.source.serial) << '\n';
    out << "source-sha256 " << s.source.digest << '\n';
    out << "option-fs " << CVolumeOpener::choiceText(s.fileSystemChoice) << '\n';
    out << "option-sector-size " << s.imageSectorSize << '\n';
    out << "option-report " << int(s.report) << '\n';
    out << "option-dates " << int(s.photoDates) << '\n';
    out << "option-force-output " << int(s.forceOutput) << '\n';
    out << "clusters " << s.clusterCount << '\n';
    out << "cluster-size " << s.clusterSize << '\n';
    out << "next-cluster " << s.nextCluster << '\n';
    out << "next-sector " << s.nextSector << '\n';
    out << "sweep-done " << int(s.sweepDone) << '\n';
    out << "written " << s.writtenBefore << '\n';
    if (t.on) {
        out << "option-thorough 1\n";
        out << "option-keep-partial " << int(t.keepPartial) << '\n';
        out << "option-threads " << t.threads << '\n';
        out << "next-byte " << t.nextByte << '\n';
        out << "duplicates " << t.duplicates << '\n';
        for (const tagResumeKept& kept : t.kept)
            out << "kept " << kept.length << ' ' << kept.hash << ' ' << kept.verdict << ' '
                << piecesText(kept.pieces) << '\n';
        for (const auto& photo : t.photos)
            out << "photo " << piecesText(photo) << '\n';
        for (const auto& partial : t.partials)
            out << "partial " << piecesText(partial) << '\n';
    }
    for (const tagResumeFound& found : s.pending)
        out << "found " << found.startSector << ' ' << found.lastSector << ' ' << found.endOffset
            << '\n';
    const std::string body = out.str();
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    // The hash is of the body exactly as returned, so any byte changed afterwards fails the digest
    // check in parse.
    return body + kDigestKey + ' ' + CSha256::of(bytes, body.size()) + '\n';
}

bool CResumeFile::parse(const std::string& text, tagResumeState& s, std::string& error) {
    const std::string magic = std::string(kMagic) + ' ';
    if (text.compare(0, magic.size(), magic) != 0) {
        error = "it is not a Vallora resume file";
        return false;
    }
    const size_t firstEnd = text.find('\n');
    unsigned version = 0;
    // A first line without a newline, or with anything but a number after the magic, is not taken
    // as a resume file.
    if (firstEnd == std::string::npos ||
        !number(text.substr(magic.size(), firstEnd - magic.size()), version)) {
        error = "it is not a Vallora resume file";
        return false;
    }
    if (version != kFormatVersion && version != kThoroughFormatVersion) {
        error = "it was written in format " + std::to_string(version) +
                " (another version of Vallora); this one reads formats " +
                std::to_string(kFormatVersion) + " and " + std::to_string(kThoroughFormatVersion);
        return false;
    }
    // The digest line is the last: everything before it is what it covers.
    const std::string digestKey = std::string("\n") + kDigestKey + ' ';
    // Takes the last "\nsha256 " in the text. For a body ending "written 3\n", digestAt is that
    // final newline and bodyEnd lies one past it, so the newline is hashed. recorded is then
    // everything after "sha256 ".
    const size_t digestAt = text.rfind(digestKey);
    const size_t bodyEnd = digestAt == std::string::npos ? 0 : digestAt + 1;
    const std::string recorded =
        bodyEnd ? text.substr(bodyEnd + digestKey.size() - 1) : std::string();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // recorded must be exactly 64 characters and a newline; a missing final newline or anything
    // after the digest line fails the size test.
    if (!bodyEnd || recorded.size() != 65 || recorded.back() != '\n' ||
        recorded.substr(0, 64) != CSha256::of(bytes, bodyEnd)) {
        error = "it is damaged (cut short, or its digest does not match)";
        return false;
    }

    // Lines are read from body, not from text, so the sha256 line is never taken as a body line.
    const std::string body = text.substr(0, bodyEnd);
    CLineReader lines(body);
    std::string ignored, choice, digest;
    // Filled in locally and moved into s only at the end, so a damaged file leaves the caller's
    // state untouched.
    tagResumeState r;
    // A missing, extra or reordered line stops the chain at that line, with its number in error.
    // source-sha256 and option-fs are taken as raw text and checked below.
    const bool ok = lines.take(kMagic, ignored, error) &&
                    lines.takeText("source-path", r.sourcePath, error) &&
                    lines.takeNumber("source-bytes", r.source.byteSize, error) &&
                    lines.takeNumber("source-sector-size", r.source.sectorSize, error) &&
                    lines.takeText("source-file-system", r.source.fileSystem, error) &&
                    lines.takeText("source-serial", r.source.serial, error) &&
                    lines.take("source-sha256", r.source.digest, error) &&
                    lines.take("option-fs", choice, error) &&
                    lines.takeNumber("option-sector-size", r.imageSectorSize, error) &&
                    lines.takeFlag("option-report", r.report, error) &&
                    lines.takeFlag("option-dates", r.photoDates, error) &&
                    lines.takeFlag("option-force-output", r.forceOutput, error) &&
                    lines.takeNumber("clusters", r.clusterCount, error) &&
                    lines.takeNumber("cluster-size", r.clusterSize, error) &&
                    lines.takeNumber("next-cluster", r.nextCluster, error) &&
                    lines.takeNumber("next-sector", r.nextSector, error) &&
                    lines.takeFlag("sweep-done", r.sweepDone, error) &&
                    lines.takeNumber("written", r.writtenBefore, error);
    if (!ok) {
        error = "it is damaged: " + error;
        return false;
    }
    auto invalid = [&](const std::string& what) {
        error = "it is damaged: " + what;
        return false;
    };
    if (r.sourcePath.empty())
        return invalid("no source path");
    if (!isDigest(r.source.digest))
        return invalid("'source-sha256' is not a SHA-256 digest");
    if (!CVolumeOpener::parseChoice(choice, r.fileSystemChoice))
        return invalid("'option-fs' names no file system choice");
    // A cluster size of 0 is refused; nextCluster may equal clusterCount, which is a sweep at its
    // end.
    if (r.clusterSize == 0 || r.nextCluster > r.clusterCount)
        return invalid("the position lies outside the volume");
    if (r.writtenBefore > kMaxWritten)
        return invalid("'written' is out of range");
    // Only the thorough format has these lines. In the other format, a thorough line reaches the
    // found loop and fails its key.
    if (version == kThoroughFormatVersion && !parseThorough(lines, r.thorough, error))
        return invalid(error);
    while (!lines.atEnd()) {
        std::string value;
        if (!lines.take("found", value, error))
            return invalid(error);
        std::istringstream fields(value);
        std::string start, last, end, extra;
        // Each found line holds exactly three numbers: the extra read refuses a fourth field, and
        // the last sector may not lie before the first.
        tagResumeFound found;
        if (!(fields >> start >> last >> end) || (fields >> extra) ||
            !number(start, found.startSector) || !number(last, found.lastSector) ||
            !number(end, found.endOffset) || found.lastSector < found.startSector)
            return invalid("line " + std::to_string(lines.line()) + " is not a found image");
        // The sweep finds images one after the other: each begins behind
        // the one before (which also keeps every name apart).
        if (!r.pending.empty() && found.startSector <= r.pending.back().lastSector)
            return invalid("line " + std::to_string(lines.line()) +
                           " lists an image that overlaps the one before");
        // Tested before the push, so at most kMaxFound images are kept.
        if (r.pending.size() >= kMaxFound)
            return invalid("it lists more than " + std::to_string(kMaxFound) + " images");
        r.pending.push_back(found);
    }
    s = std::move(r);
    return true;
}

// A finished sweep, or a volume of no clusters, counts as complete; otherwise 250 clusters of 1000
// give 25.0.
double CResumeFile::sweptPercent(const tagResumeState& s) {
    if (s.sweepDone || s.clusterCount == 0)
        return 100.0;
    return double(s.nextCluster) * 100 / double(s.clusterCount);
}

// A missing file returns the default check with no reason, and a damaged one carries the reason
// from read or parse. Otherwise the device's identity is read afresh, and an empty difference from
// the recorded one means this source.
CResumeFile::tagCheck CResumeFile::inspect(int folderFd, CDevice& device) {
    tagCheck check;
    switch (read(folderFd, check.state, check.reason)) {
    case ReadResult::Missing:
        return check;
    case ReadResult::Damaged:
        check.verdict = Verdict::Damaged;
        return check;
    case ReadResult::Read:
        break;
    }
    tagSourceIdentity found;
    // A device whose first bytes cannot be read counts as another source, not as damage.
    if (!CSourceIdentity::of(device, found)) {
        check.verdict = Verdict::OtherSource;
        check.reason = "its first bytes cannot be read";
        return check;
    }
    check.reason = CSourceIdentity::difference(check.state.source, found);
    check.verdict = check.reason.empty() ? Verdict::ThisSource : Verdict::OtherSource;
    return check;
}

#ifndef _WIN32

namespace {

// The temporary a writer fills before it renames it over the resume file:
// ".vallora-resume.<pid>.<random>.tmp".
constexpr const char* kTemporarySuffix = ".tmp";
// Names tried before giving up when every one is taken.
constexpr int kTemporaryTries = 16;

// File systems that keep no owner or mode for each file (FAT, exFAT, NTFS
// through the kernel or FUSE): every file shows the mount's, so they tell
// nothing about who wrote it (whoever may write the folder may write any
// file in it); fstatfs's magic numbers.
constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;
constexpr long kNtfsMagic = 0x5346544e;
constexpr long kNtfs3Magic = 0x7366746e;
constexpr long kFuseMagic = 0x65735546;

// When fstatfs fails, the folder is taken to keep owners, so the owner and mode checks in
// isOwnersOwn still apply.
bool keepsOwners(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0)
        return true;
    switch (long(info.f_type)) {
    case kMsdosMagic:
    case kExfatMagic:
    case kNtfsMagic:
    case kNtfs3Magic:
    case kFuseMagic:
        return false;
    default:
        return true;
    }
}

// Whether a resume file may be believed: written by the person running the
// program or by root, writable by nobody else, and with no other name (a
// hard link would let whoever made it change it later). Where the file
// system keeps no owners, only the last is asked; what the file says is
// checked against the source all the same.
bool isOwnersOwn(int fd, const struct stat& info, std::string& error) {
    // This test is made on every file system, before any question of owners.
    if (info.st_nlink != 1) {
        error = "it has other names (hard links) that may change it";
        return false;
    }
    if (!keepsOwners(fd))
        return true;
    tagInvokingUser invoking;
    // The owners accepted are root, the real user, the effective user, and the user CInvokingUser
    // finds, when it finds one.
    const bool byInvoker = CInvokingUser::find(invoking) && info.st_uid == invoking.uid;
    if (info.st_uid != 0 && info.st_uid != ::getuid() && info.st_uid != ::geteuid() && !byInvoker) {
        error = "it belongs to another user (user " + std::to_string(info.st_uid) + ")";
        return false;
    }
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        error = "others may write it (its mode lets its group or everybody write)";
        return false;
    }
    return true;
}

// kFileName, pid, random token and ".tmp", joined by dots; removeStaleTemporaries reads the pid
// back from the part after kFileName.
std::string temporaryName(uint64_t token) {
    return std::string(CResumeFile::kFileName) + "." + std::to_string(::getpid()) + "." +
           std::to_string(token) + kTemporarySuffix;
}

} // namespace

CResumeFile::ReadResult CResumeFile::read(int folderFd, tagResumeState& state, std::string& error) {
    // O_NOFOLLOW makes a link under the name fail to open, which is reported as damage. O_NONBLOCK
    // keeps a FIFO planted there from blocking the open, and the regular-file test below then
    // refuses it.
    const int fd = ::openat(folderFd, kFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadResult::Missing;
        error = std::string("it cannot be opened: ") + std::strerror(errno);
        return ReadResult::Damaged;
    }
    struct stat info {};
    std::string text;
    error.clear(); // a failure below sets it
    // The tests run in order and stop at the first failure, each setting error; the empty branch
    // keeps the error isOwnersOwn wrote.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "it is not a regular file";
    } else if (!isOwnersOwn(fd, info, error)) {
    } else if (uint64_t(info.st_size) > kMaxBytes) {
        // The size cap is tested before the buffer is sized from st_size.
        error = "it is larger than any resume file";
    } else {
        text.resize(size_t(info.st_size));
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // A read of 0 bytes before st_size bytes arrived means the file shrank after
                // fstat.
                error = std::string("it cannot be read: ") +
                        (got < 0 ? std::strerror(errno) : "it is shorter than it was");
                break;
            }
            done += size_t(got);
        }
    }
    ::close(fd);
    if (!error.empty())
        return ReadResult::Damaged;
    // parse sees only text that passed every test above, and any error it reports replaces the
    // empty one.
    return parse(text, state, error) ? ReadResult::Read : ReadResult::Damaged;
}

bool CResumeFile::write(int folderFd, const tagResumeState& state, uid_t owner, gid_t group,
                        std::string& error) {
    // A name of this process's own, so two sweeps into one folder never
    // write into the same temporary file; it replaces the resume file only
    // when complete and on the disk.
    // The file is always created new (O_EXCL): whatever someone else put
    // under a name, a link above all, is never opened, truncated or handed
    // over; a name that is taken is left alone and another one tried.
    thread_local std::mt19937_64 tokens{std::random_device{}()};
    std::string temporary;
    int fd = -1;
    // Up to kTemporaryTries random names are tried. EEXIST moves on to the next token, any other
    // error stops at once, and the errno of that openat becomes the reason.
    for (int k = 0; k < kTemporaryTries && fd < 0; ++k) {
        temporary = temporaryName(tokens());
        fd = ::openat(folderFd, temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const std::string text = compose(state);
    size_t done = 0;
    int failure = 0;
    while (done < text.size() && !failure) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes is taken as a full disk.
        if (put <= 0)
            failure = put < 0 ? errno : ENOSPC;
        else
            done += size_t(put);
    }
    // An owner of uid_t(-1) leaves the file with this process's user and skips fchown altogether.
    if (!failure && owner != uid_t(-1) && ::fchown(fd, owner, group) != 0)
        failure = errno;
    // fsync comes before close and rename; if it fails, the old resume file stays as it was.
    if (!failure && ::fsync(fd) != 0)
        failure = errno;
    // A close error is kept only when nothing failed before, so the first failure is the one
    // reported.
    if (::close(fd) != 0 && !failure)
        failure = errno;
    // renameat replaces an existing resume file in one step: a reader sees either the old text or
    // the new, never a mix.
    if (!failure && ::renameat(folderFd, temporary.c_str(), folderFd, kFileName) != 0)
        failure = errno;
    // On any failure the temporary is removed, and an existing resume file is left as it was.
    if (failure) {
        ::unlinkat(folderFd, temporary.c_str(), 0);
        error = std::strerror(failure);
        return false;
    }
    // The rename itself is on the disk once the folder is.
    ::fsync(folderFd);
    return true;
}

bool CResumeFile::remove(int folderFd) {
    // A file already gone counts as removed.
    if (::unlinkat(folderFd, kFileName, 0) != 0 && errno != ENOENT)
        return false;
    ::fsync(folderFd);
    return true;
}

void CResumeFile::removeStaleTemporaries(int folderFd) {
    // fdopendir takes over this descriptor and closedir closes it, so folderFd stays open for the
    // caller.
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR* folder = ::fdopendir(listFd);
    if (!folder) {
        ::close(listFd);
        return;
    }
    const std::string prefix = std::string(kFileName) + ".";
    const std::string suffix = kTemporarySuffix;
    // Names are gathered first and removed only after the listing is closed, so the folder does
    // not change while readdir walks it.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        // The name must be longer than prefix plus suffix, so that something lies between them.
        if (name.size() <= prefix.size() + suffix.size() ||
            name.compare(0, prefix.size(), prefix) ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix))
            continue;
        // "<pid>.<token>", or "<pid>" as older versions named it.
        int pid = 0;
        const std::string middle =
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        const std::string digits = middle.substr(0, middle.find('.'));
        // The pid is the digits up to the first dot, so a middle of "1234.987" gives 1234. kill
        // with signal 0 only tests for the process: success, or any error but ESRCH, means its
        // writer may still run and the file is kept. A middle that is no positive number, or a pid
        // with no process, marks the file stale.
        if (number(digits, pid) && pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH))
            continue; // its writer may still be at work
        stale.push_back(name);
    }
    ::closedir(folder);
    for (const std::string& name : stale)
        ::unlinkat(folderFd, name.c_str(), 0);
}

#endif
