/*
 * Reads an EWF image through libewf as a CDevice. open finds the segment files beside the first
 * one, opens them, and records the media size, the sector size (the default image sector size when
 * none valid is stored), the chunk size and any stored MD5. readAt trims each read to the media's
 * end and runs libewf calls one at a time under a mutex. When a read fails, each chunk it covers
 * is read again alone, and the chunks that fail are marked so that later reads touching them fail
 * with EIO at once. Once failedBytes reaches kFailedBytesBudget, every read that reaches media
 * bytes fails without calling libewf.
 */
#include "platform/CEwfDevice.h"

#include "platform/CFileDevice.h"

#include <algorithm>
#include <cerrno>
#include <libewf.h>

namespace {

// libewf's reason, freed; the first line of its backtrace names the cause.
std::string reasonOf(libewf_error_t*& error, const char* otherwise) {
    // With no libewf error, the caller's fallback text is the reason.
    if (!error)
        return otherwise;
    char text[512] = {};
    std::string reason = libewf_error_sprint(error, text, sizeof text) > 0 ? text : otherwise;
    libewf_error_free(&error);
    // Trailing newlines and full stops are stripped so the reason can be put into a longer
    // message; "bad chunk.\n" becomes "bad chunk".
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

// The segment files of the image whose first segment is path, as libewf
// finds them beside it (.E02, .E03...); a first segment under a name libewf
// does not know (renamed) is opened alone.
class CSegmentNames {
public:
    explicit CSegmentNames(const std::string& path) : alone(path) {
        libewf_error_t* error = nullptr;
        if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &globbed, &count,
                        &error) != 1) {
            libewf_error_free(&error);
            globbed = nullptr;
            count = 1;
        }
    }
    ~CSegmentNames() {
        if (globbed)
            libewf_glob_free(globbed, count, nullptr);
    }
    // Not copyable: a copy would free globbed a second time, and its aloneName would point into
    // the other object's string.
    CSegmentNames(const CSegmentNames&) = delete;
    CSegmentNames& operator=(const CSegmentNames&) = delete;

    char* const* names() {
        // Set on each call, because the pointer must be taken from this object's own alone string.
        aloneName[0] = alone.data();
        return globbed ? globbed : aloneName;
    }
    int number() const { return count; }

private:
    std::string alone;
    char* aloneName[1] = {};
    char** globbed = nullptr;
    int count = 0;
};

// EWF's usual chunk: 64 sectors of 512 bytes.
constexpr uint32_t kFallbackChunkBytes = 32768;

} // namespace

std::shared_ptr<CEwfDevice> CEwfDevice::open(const std::string& path) {
    // Held by the shared_ptr from the start, so a throw below runs the destructor, which closes
    // whatever handle was made.
    std::shared_ptr<CEwfDevice> device(new CEwfDevice(path));
    libewf_error_t* error = nullptr;
    auto refuse = [&path, &error](const char* otherwise) {
        // Every refusal carries EINVAL, with libewf's reason when it gave one.
        return CDeviceOpenError(path + ": " + reasonOf(error, otherwise), EINVAL);
    };
    if (libewf_handle_initialize(&device->handle, &error) != 1)
        throw refuse("libewf could not start");
    CSegmentNames segments(path);
    if (libewf_handle_open(device->handle, segments.names(), segments.number(), LIBEWF_OPEN_READ,
                           &error) != 1)
        throw refuse("not a readable EWF image");
    size64_t media = 0;
    if (libewf_handle_get_media_size(device->handle, &media, &error) != 1)
        throw refuse("the media size is not recorded");
    device->sizeBytes = media;
    if (libewf_handle_get_bytes_per_sector(device->handle, &device->sectorBytes, &error) != 1 ||
        !CFileDevice::isValidSectorSize(device->sectorBytes)) {
        // An unreadable or invalid sector size is not fatal: the error is freed and the default
        // image sector size is used.
        libewf_error_free(&error);
        device->sectorBytes = CFileDevice::kDefaultImageSectorSize;
    }
    size32_t chunk = 0;
    if (libewf_handle_get_chunk_size(device->handle, &chunk, &error) != 1 || chunk == 0) {
        libewf_error_free(&error);
        chunk = kFallbackChunkBytes;
    }
    device->chunkBytes = chunk;
    // One flag per chunk, rounded up: a media of 100000 bytes in 32768-byte chunks has 4 flags.
    device->failedChunks.assign(size_t((media + chunk - 1) / chunk), false);
    uint8_t digest[16] = {};
    // A stored digest becomes 32 lower-case hex digits; with none, md5 stays "".
    if (libewf_handle_get_md5_hash(device->handle, digest, sizeof digest, &error) == 1) {
        static const char kHex[] = "0123456789abcdef";
        for (uint8_t byte : digest) {
            device->md5 += kHex[byte >> 4];
            device->md5 += kHex[byte & 0x0F];
        }
    }
    // Frees the error a missing MD5 may have left.
    libewf_error_free(&error);
    return device;
}

CEwfDevice::~CEwfDevice() {
    // handle is null when libewf_handle_initialize failed in open.
    if (!handle)
        return;
    libewf_handle_close(handle, nullptr);
    libewf_handle_free(&handle, nullptr);
}

bool CEwfDevice::readAt(uint64_t offset, void* buffer, uint32_t length, uint32_t& got, int& error) {
    got = 0;
    // At or past the end: success with got 0, which readExactly takes as the device ending.
    if (offset >= sizeBytes)
        return true;
    // Trimmed to the media: at 10 bytes before the end, a read of 4096 becomes 10.
    if (length > sizeBytes - offset)
        length = uint32_t(sizeBytes - offset);
    if (length == 0)
        return true;
    const std::lock_guard<std::mutex> lock(reading);
    // Past the failure budget, or over a chunk already known bad, the read fails at once without
    // calling libewf.
    if (failedBytes < kFailedBytesBudget && !touchesFailedChunk(offset, length)) {
        if (readThrough(offset, buffer, length, got))
            return true;
        markFailingChunks(offset, length);
    }
    got = 0;
    error = EIO;
    return false;
}

bool CEwfDevice::readThrough(uint64_t offset, void* buffer, uint32_t length, uint32_t& got) {
    libewf_error_t* failure = nullptr;
    const ssize_t read =
        libewf_handle_read_random(handle, buffer, length, off64_t(offset), &failure);
    if (read < 0) {
        libewf_error_free(&failure);
        return false;
    }
    // Short of the media's end, a short read is a chunk libewf could not
    // read (a segment cut short loses the table that places the chunks).
    got = uint32_t(read);
    // A short read counts as a failure, because readAt has already trimmed length to the media's
    // end.
    return got == length;
}

bool CEwfDevice::touchesFailedChunk(uint64_t offset, uint32_t length) const {
    // Covers each chunk from the first byte to the last: offset 32760 with length 16 and
    // 32768-byte chunks checks chunks 0 and 1. Chunks past the flag vector are not checked.
    for (uint64_t chunk = offset / chunkBytes; chunk <= (offset + length - 1) / chunkBytes; ++chunk)
        if (chunk < failedChunks.size() && failedChunks[size_t(chunk)])
            return true;
    return false;
}

void CEwfDevice::markFailingChunks(uint64_t offset, uint32_t length) {
    std::vector<unsigned char> one(chunkBytes);
    for (uint64_t chunk = offset / chunkBytes;
         chunk <= (offset + length - 1) / chunkBytes && chunk < failedChunks.size() &&
         failedBytes < kFailedBytesBudget;
         ++chunk) {
        const uint64_t start = chunk * chunkBytes;
        // The last chunk may be shorter than chunkBytes, so its read stops at the media's end.
        const uint32_t size = uint32_t(std::min<uint64_t>(chunkBytes, sizeBytes - start));
        uint32_t got = 0;
        if (!readThrough(start, one.data(), size, got)) {
            failedChunks[size_t(chunk)] = true;
            // Each bad chunk is charged a full chunkBytes against the budget, and the loop stops
            // once the budget is reached.
            failedBytes += chunkBytes;
        }
    }
}
