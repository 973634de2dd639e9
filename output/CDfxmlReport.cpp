/*
 * Builds the recovery report as a DFXML document in memory and stores it beside the recovered
 * files. describeSource gathers the device's properties into a tagReportSource. document then
 * drives CWriter, a thin wrapper over libxml2's text writer that throws on any writer error,
 * through the root element, metadata, creator, source, volume and sweep elements, and one
 * fileobject per recovered file. Every string passes through xmlSafe on its way in, so names that
 * are not UTF-8 cannot break the document. write stores the finished text with CRecoveredFile, the
 * same way recovered files are written.
 */
#include "output/CDfxmlReport.h"

#include "output/CRecoveredFile.h"
#include "output/CRecoveryLog.h"
#include "platform/CDevice.h"
#include "platform/CRunEnvironment.h"

#include <libxml/xmlversion.h>
#include <libxml/xmlwriter.h>
#ifndef _WIN32
#include <blkid/blkid.h>
#include <openssl/crypto.h>
#endif

#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace {

// Namespace names declared on the root element; the report only writes them as attribute text.
constexpr const char* kDfxmlNamespace =
    "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML";
constexpr const char* kDublinCoreNamespace = "http://purl.org/dc/elements/1.1/";
constexpr const char* kDfxmlVersion = "1.1.1";

// libxml2 takes unsigned xmlChar strings; this only reinterprets the pointer and copies nothing.
const xmlChar* x(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

// Formats the time in UTC. Example: 86400 gives "1970-01-02T00:00:00Z".
std::string isoTime(time_t when) {
    std::tm parts{};
    char text[32];
#ifdef _WIN32
    const bool broken = ::gmtime_s(&parts, &when) != 0;
#else
    const bool broken = !gmtime_r(&when, &parts);
#endif
    // When the conversion fails or the text does not fit the buffer, the epoch text is returned,
    // so a time element is never empty.
    if (broken || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
        return "1970-01-01T00:00:00Z";
    return text;
}

#ifndef _WIN32
std::string blkidVersion() {
    const char* version = nullptr;
    blkid_get_library_version(&version, nullptr);
    // A null version from the library becomes an empty string rather than a null pointer passed to
    // std::string.
    return version ? version : "";
}
#endif

// Taken from the compiler's predefined macros at build time, not detected at run time.
std::string compilerText() {
#if defined(__clang__)
    return std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
    return std::string("GCC ") + __VERSION__;
#else
    return "unknown";
#endif
}

// Element writing over libxml2's text writer; every failure throws, so
// that a half-made document is never written out.
class CWriter {
public:
    // buffer is declared before writer, so writer is destroyed first and never flushes into a
    // freed buffer.
    CWriter() : buffer(xmlBufferCreate(), xmlBufferFree), writer(nullptr, xmlFreeTextWriter) {
        if (!buffer)
            throw std::runtime_error("out of memory");
        writer.reset(xmlNewTextWriterMemory(buffer.get(), 0));
        if (!writer)
            throw std::runtime_error("out of memory");
        // Indentation is switched on with two spaces per level, and the XML declaration is written
        // before any element.
        check(xmlTextWriterSetIndent(writer.get(), 1));
        check(xmlTextWriterSetIndentString(writer.get(), x("  ")));
        check(xmlTextWriterStartDocument(writer.get(), "1.0", "UTF-8", nullptr));
    }

    void start(const char* name) { check(xmlTextWriterStartElement(writer.get(), x(name))); }
    void startNs(const char* prefix, const char* name) {
        check(xmlTextWriterStartElementNS(writer.get(), x(prefix), x(name), nullptr));
    }
    void end() { check(xmlTextWriterEndElement(writer.get())); }
    // xmlSafe only replaces invalid bytes and characters; escaping of markup characters such as &
    // and < is left to libxml2's writer.
    void attribute(const char* name, const std::string& value) {
        check(xmlTextWriterWriteAttribute(writer.get(), x(name),
                                          x(CDfxmlReport::xmlSafe(value).c_str())));
    }
    void attribute(const char* name, uint64_t value) { attribute(name, std::to_string(value)); }
    void element(const char* name, const std::string& text) {
        check(xmlTextWriterWriteElement(writer.get(), x(name),
                                        x(CDfxmlReport::xmlSafe(text).c_str())));
    }
    void element(const char* name, uint64_t value) { element(name, std::to_string(value)); }
    void elementNs(const char* prefix, const char* name, const std::string& text) {
        check(xmlTextWriterWriteElementNS(writer.get(), x(prefix), x(name), nullptr,
                                          x(CDfxmlReport::xmlSafe(text).c_str())));
    }
    void text(const std::string& text) {
        check(xmlTextWriterWriteString(writer.get(), x(CDfxmlReport::xmlSafe(text).c_str())));
    }
    // A run in image coordinates: the offset from the start of the source, and its length in
    // bytes.
    void byteRun(const tagByteRange& range) {
        start("byte_run");
        attribute("img_offset", range.offset);
        attribute("len", range.length);
        end();
    }

    // Ending the document closes any elements still open, and the flush makes the buffer hold all
    // output. The length is taken from the buffer rather than from a terminator.
    std::string finish() {
        check(xmlTextWriterEndDocument(writer.get()));
        check(xmlTextWriterFlush(writer.get()));
        return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                           size_t(xmlBufferLength(buffer.get())));
    }

private:
    // libxml2's text writer functions return a negative value on error; any other value is a byte
    // count and counts as success.
    static void check(int result) {
        if (result < 0)
            throw std::runtime_error("the XML writer failed");
    }

    std::unique_ptr<xmlBuffer, void (*)(xmlBufferPtr)> buffer;
    std::unique_ptr<xmlTextWriter, void (*)(xmlTextWriterPtr)> writer;
};

void writeCreator(CWriter& out, const tagReportSource& source, const CRecoveryLog& log) {
    out.start("creator");
    out.element("program", source.program);
    out.element("version", VALLORA_VERSION);
    out.start("build_environment");
    out.element("compiler", compilerText());
    // OpenSSL and libblkid are linked only outside Windows, so they are listed only there.
    const std::pair<const char*, std::string> libraries[] = {
        {"libxml2", LIBXML_DOTTED_VERSION},
        {"libexif", VALLORA_LIBEXIF_VERSION},
#ifndef _WIN32
        {"OpenSSL libcrypto", OpenSSL_version(OPENSSL_FULL_VERSION_STRING)},
        {"libblkid", blkidVersion()},
#endif
    };
    for (const auto& [name, version] : libraries) {
        out.start("library");
        out.attribute("name", name);
        out.attribute("version", version);
        out.end();
    }
    out.end();
    out.start("execution_environment");
    const tagRunEnvironment run = CRunEnvironment::current();
    // The system fields are written together or not at all, as hasSystem decides; uid likewise
    // depends on hasUid.
    if (run.hasSystem) {
        out.element("os_sysname", run.sysname);
        out.element("os_release", run.release);
        out.element("os_version", run.version);
        out.element("host", run.host);
        out.element("arch", run.arch);
    }
    out.element("command_line", run.commandLine);
    if (run.hasUid)
        out.element("uid", run.uid);
    out.element("start_time", isoTime(log.start()));
    out.end();
    out.end();
}

// Each byte_run maps a piece of the recovered file (file_offset) to where it was read in the image
// (img_offset). mtime appears only when a photo date was found, and hashdigest only when a digest
// was computed.
void writeFile(CWriter& out, const tagRecoveredFile& file) {
    out.start("fileobject");
    out.element("filename", file.fileName);
    out.element("filesize", file.size);
    if (file.hasPhotoDate)
        out.element("mtime", isoTime(file.photoDate));
    out.start("byte_runs");
    for (const auto& run : file.runs) {
        out.start("byte_run");
        out.attribute("file_offset", run.fileOffset);
        out.attribute("img_offset", run.imageOffset);
        out.attribute("len", run.length);
        out.end();
    }
    out.end();
    if (!file.sha256.empty()) {
        out.start("hashdigest");
        out.attribute("type", "sha256");
        out.text(file.sha256);
        out.end();
    }
    out.end();
}

} // namespace

tagReportSource CDfxmlReport::describeSource(const std::string& program, const CDevice& device,
                                             const std::string& fileSystem,
                                             CVolumeOpener::Choice choice,
                                             CVolumeOpener::Kind kind) {
    tagReportSource source;
    source.program = program;
    source.path = device.path();
    source.size = device.byteSize();
    source.sectorSize = device.sectorSize();
    source.fileSystem = fileSystem;
    source.access = CVolumeOpener::kindText(kind);
    source.mode = CVolumeOpener::choiceText(choice);
    source.container = device.containerFormat();
    source.storedMd5 = device.storedMd5();
    source.notCopied = device.notCopiedAreas();
    return source;
}

// Every start must be matched by an end in the same order, because CWriter keeps no record of
// nesting. The fileobject elements are written inside volume, which is closed just before the root
// element.
std::string CDfxmlReport::document(const tagReportSource& source, const tagReportScan& scan,
                                   const CRecoveryLog& log) {
    CWriter out;
    out.start("dfxml");
    out.attribute("xmlns", kDfxmlNamespace);
    out.attribute("xmlns:dc", kDublinCoreNamespace);
    out.attribute("xmlns:vallora", kNamespace);
    out.attribute("version", kDfxmlVersion);

    out.start("metadata");
    out.elementNs("dc", "type", "Carve Report");
    out.end();
    writeCreator(out, source, log);
    out.start("source");
    out.element("image_filename", source.path);
    out.end();
    out.startNs("vallora", "source");
    out.elementNs("vallora", "image_size", std::to_string(source.size));
    out.elementNs("vallora", "sector_size", std::to_string(source.sectorSize));
    out.elementNs("vallora", "file_system", source.fileSystem);
    out.elementNs("vallora", "access", source.access);
    out.elementNs("vallora", "mode", source.mode);
    // Offsets and sizes are the media's, inside the image file.
    if (!source.container.empty())
        out.elementNs("vallora", "container", source.container);
    if (!source.storedMd5.empty())
        out.elementNs("vallora", "stored_md5", source.storedMd5);
    // What the copy could not read from the source it was made of, whether
    // the sweep went there or not.
    if (!source.notCopied.empty()) {
        out.startNs("vallora", "not_copied");
        out.start("byte_runs");
        for (const auto& area : source.notCopied)
            out.byteRun({area.first, area.second - area.first});
        out.end();
        out.end();
    }
    out.end();

    // The source is the volume: a partition device or an image of one.
    out.start("volume");
    // The source is the volume itself, so its offset is 0 and one run covers its whole size.
    out.attribute("offset", uint64_t(0));
    out.start("byte_runs");
    out.byteRun({0, source.size});
    out.end();
    out.element("sector_size", source.sectorSize);
    out.element("block_size", scan.clusterSize);
    if (!source.fileSystem.empty())
        out.element("ftype_str", source.fileSystem);
    out.element("block_count", scan.clusterCount);
    out.element("allocated_only", uint64_t(0));

    out.startNs("vallora", "sweep");
    out.attribute("outcome", scan.outcome);
    // From the first to the last cluster swept (where a stop ended it); with a file
    // system, only its free clusters inside this stretch were read.
    out.startNs("vallora", "swept");
    out.start("byte_runs");
    // An empty swept range still yields an empty byte_runs element, so the element is always
    // present.
    if (log.sweptRange().length > 0)
        out.byteRun(log.sweptRange());
    out.end();
    out.end();
    out.startNs("vallora", "unreadable");
    out.start("byte_runs");
    for (const auto& range : log.unreadableRanges())
        out.byteRun(range);
    out.end();
    out.end();
    out.end();

    for (const auto& file : log.files())
        writeFile(out, file);
    // Closes volume; the next end closes the dfxml root.
    out.end();
    out.end();
    return out.finish();
}

// Steps run in order: open, optional change of owner, write, flush, then place under its final
// name. A failure at any step returns false, with the reason already in error.
bool CDfxmlReport::write(int folderFd, const std::string& text, uid_t user, gid_t group,
                         std::string& finalName, std::string& error) {
    CRecoveredFile out(folderFd, kFileName);
    if (!out.open(error))
        return false;
    // uid_t(-1) and gid_t(-1) mean leave that id unchanged; ownership is handed over only when at
    // least one of them is given.
    if ((user != uid_t(-1) || group != gid_t(-1)) && !out.handTo(user, group, error))
        return false;
    if (!out.write(reinterpret_cast<const unsigned char*>(text.data()), text.size(), error) ||
        !out.flush(error))
        return false;
    CRecoveredFile::Placement placement;
    return out.place(placement, finalName, error);
}

// Walks the text one UTF-8 sequence at a time. A sequence that is malformed, truncated or out of
// range gives one replacement for its lead byte only, and the scan resumes at the next byte, so
// each of its other bytes is judged on its own. Example: E0 80 80 decodes to 0, an overlong form,
// and yields three replacements. A valid but forbidden character such as 0x01 is replaced as a
// whole.
std::string CDfxmlReport::xmlSafe(const std::string& text) {
    static const char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD
    std::string safe;
    // Reserves the input size; the output can grow up to three times larger when every byte is
    // replaced.
    safe.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        size_t length = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        }
        // A sequence cut off by the end of the text is invalid, so reads never go past size.
        bool valid = length > 0 && i + length <= size;
        for (size_t k = 1; valid && k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8:
        // each of their bytes is replaced.
        if (valid && ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
                      (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF))
            valid = false;
        if (!valid) {
            safe += kReplacement;
            i += 1;
            continue;
        }
        // Characters XML 1.0 cannot hold (controls but tab, line feed and
        // return; U+FFFE and U+FFFF) are replaced whole.
        const bool allowed = (code >= 0x20 || code == 0x09 || code == 0x0A || code == 0x0D) &&
                             code != 0xFFFE && code != 0xFFFF;
        // Valid, allowed characters are copied byte for byte from the input.
        if (allowed)
            safe.append(text, i, length);
        else
            safe += kReplacement;
        i += length;
    }
    return safe;
}
