/*
 * Checks trailing objects as the file's bytes pass, and each feed hands every live object the part
 * of the chunk it overlaps. A JPEG object is checked only at its first three and last two bytes,
 * which may fall across calls. An MP4 object is walked box by box: its header bytes are gathered
 * in header until whole, and then takeBoxHeader checks the box and moves nextBox past it. An
 * object that fails is skipped from then on.
 */
#include "carve/CTrailerCheck.h"

#include <algorithm>

namespace {

constexpr unsigned char kJpegStart[] = {0xFF, 0xD8, 0xFF};
constexpr unsigned char kJpegEnd[] = {0xFF, 0xD9};
constexpr uint32_t kBoxHeader = 8;
constexpr uint32_t kLargeBoxHeader = 16;

uint64_t readBE(const unsigned char* p, size_t count) {
    uint64_t value = 0;
    // Reads big-endian; for example, 00 00 00 18 reads as 24.
    for (size_t k = 0; k < count; ++k)
        value = value << 8 | p[k];
    return value;
}

// A box type: four printable characters (QuickTime's also use the byte A9).
bool plausibleType(const unsigned char* type) {
    return std::all_of(type, type + 4,
                       [](unsigned char b) { return (b >= 0x20 && b < 0x7F) || b == 0xA9; });
}

// Compares the bytes of expected that lie at file offset from on with the
// part of data (at file offset at, count bytes) they overlap.
bool overlapMatches(uint64_t at, const unsigned char* data, size_t count, uint64_t from,
                    const unsigned char* expected, size_t size) {
    // Only the overlap is compared, so an expected run split across calls is checked piece by
    // piece. For example, data at 100 with 50 bytes and expected at 148 with 3 bytes compares
    // bytes 148 and 149 now and byte 150 on the next call. With no overlap nothing is compared and
    // the answer is true.
    const uint64_t first = std::max(at, from), last = std::min(at + count, from + size);
    for (uint64_t k = first; k < last; ++k)
        if (data[k - at] != expected[k - from])
            return false;
    return true;
}

} // namespace

void CTrailerCheck::add(const tagTrailingObject& object) {
    // Past kMaxObjects, the object is not recorded.
    if (objects.size() >= kMaxObjects)
        return;
    tagChecked c;
    c.object = object;
    c.nextBox = object.start;
    // A JPEG needs at least 5 bytes so that FF D8 FF and FF D9 do not overlap, and an MP4 needs at
    // least one box header.
    c.failed = object.length < (object.kind == tagTrailingObject::Kind::Jpeg ? 5 : kBoxHeader);
    objects.push_back(c);
}

void CTrailerCheck::feed(uint64_t at, const unsigned char* data, size_t count) {
    for (tagChecked& c : objects) {
        // Objects that lie wholly before or after this chunk are not touched.
        if (c.failed || c.object.end() <= at || c.object.start >= at + count)
            continue;
        if (c.object.kind == tagTrailingObject::Kind::Jpeg)
            checkJpeg(c, at, data, count);
        else
            checkMp4(c, at, data, count);
    }
}

void CTrailerCheck::checkJpeg(tagChecked& c, uint64_t at, const unsigned char* data, size_t count) {
    if (!overlapMatches(at, data, count, c.object.start, kJpegStart, sizeof kJpegStart) ||
        !overlapMatches(at, data, count, c.object.end() - 2, kJpegEnd, sizeof kJpegEnd))
        c.failed = true;
}

void CTrailerCheck::checkMp4(tagChecked& c, uint64_t at, const unsigned char* data, size_t count) {
    const uint64_t last = at + count;
    // The loop stops once the next header byte lies past this chunk. A header cut off by the
    // chunk's end keeps its bytes in header, and the next call finishes it.
    while (!c.failed && c.nextBox < c.object.end() && c.nextBox + c.headerBytes < last) {
        const uint64_t here = c.nextBox + c.headerBytes;
        // A header that does not fit in the object, or whose bytes went by
        // unseen, gives the object up.
        if (c.object.end() - c.nextBox < kBoxHeader || here < at) {
            c.failed = true;
            return;
        }
        // The first 8 bytes are read first; 16 are wanted only after a size field of 1 asks for a
        // 64-bit size.
        const uint32_t wanted = c.headerBytes < kBoxHeader ? kBoxHeader : kLargeBoxHeader;
        const size_t n = size_t(std::min<uint64_t>(wanted - c.headerBytes, last - here));
        std::copy(data + (here - at), data + (here - at) + n, c.header + c.headerBytes);
        c.headerBytes += uint32_t(n);
        // continue skips takeBoxHeader, so the loop reads the 8 further bytes.
        if (c.headerBytes == kBoxHeader && readBE(c.header, 4) == 1)
            continue; // a 64-bit size follows the type
        if (c.headerBytes == kBoxHeader || c.headerBytes == kLargeBoxHeader)
            takeBoxHeader(c);
    }
}

void CTrailerCheck::takeBoxHeader(tagChecked& c) {
    const unsigned char* type = c.header + 4;
    uint64_t size = readBE(c.header, 4);
    if (size == 1)
        size = readBE(c.header + 8, 8);
    else if (size == 0) // the last box, up to the end
        size = c.object.end() - c.nextBox;
    const bool first = c.boxes == 0;
    const bool ftyp = type[0] == 'f' && type[1] == 't' && type[2] == 'y' && type[3] == 'p';
    // Because size must be at least the header read, nextBox moves forward by 8 or more bytes for
    // each box.
    if (size < c.headerBytes || !plausibleType(type) || (first && !ftyp) ||
        size > c.object.end() - c.nextBox || ++c.boxes > kMaxBoxes) {
        c.failed = true;
        return;
    }
    c.nextBox += size;
    c.headerBytes = 0;
}

uint64_t CTrailerCheck::reach() const {
    // Failed objects do not count.
    uint64_t end = 0;
    for (const tagChecked& c : objects)
        if (!c.failed)
            end = std::max(end, c.object.end());
    return end;
}

uint64_t CTrailerCheck::firstStart() const {
    // Keeps the smallest start seen, with 0 read as none yet.
    uint64_t start = 0;
    for (const tagChecked& c : objects)
        if (start == 0 || c.object.start < start)
            start = c.object.start;
    return start;
}
