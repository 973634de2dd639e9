/*
 * Walks one JPEG file byte by byte through a phase machine that keeps its place across calls to
 * walk, so the file's bytes may arrive in pieces of any size. Segment lengths decide how payloads
 * are skipped, while memchr jumps over entropy-coded data to the next FF. APP1 and APP2 payloads
 * seen before the end marker are kept and read when the segment ends; they record the MPF images,
 * maker-note preview and XMP items. At the end marker those records become trailing objects fed to
 * the trailer check until the last one still standing ends.
 */
#include "carve/CJpegWalker.h"

#include "carve/CJpegMarkers.h"
#include "carve/CMakerNotePreview.h"
#include "carve/CMotionPhotoXmp.h"
#include "carve/CTiffView.h"

#include <algorithm>
#include <cstring>

namespace {

using M = tagJpegMarker;

// The multi-picture index: APP2 with the identifier "MPF\0", then a TIFF
// header ("II*\0" or "MM\0*", the offset of the first directory) whose
// offsets count from its own first byte. The directory's entry 0xB002
// points at 16-byte image entries: attributes, size, offset, two links.
constexpr unsigned char kMpfIdentifier[] = {'M', 'P', 'F', 0};
constexpr uint32_t kMpEntryTag = 0xB002;
constexpr size_t kMpEntry = 16;
constexpr size_t kMpEntrySizeAt = 4;
constexpr size_t kMpEntryOffsetAt = 8;
// Caps the images read from one index, whatever size its entry claims.
constexpr size_t kMaxMpImages = 64;
constexpr size_t kMaxCaptured = 65535;

// What a Container item's MIME type says it is, when it can be checked.
bool kindOfMime(const std::string& mime, tagTrailingObject::Kind& kind) {
    if (mime == "image/jpeg")
        kind = tagTrailingObject::Kind::Jpeg;
    else if (mime == "video/mp4" || mime == "video/quicktime")
        kind = tagTrailingObject::Kind::Mp4;
    else
        return false;
    return true;
}

} // namespace

// Either state ends the walk, since walk's loop runs only while the state is Walking.
void CJpegWalker::breakAt(uint64_t at) {
    current = State::Broken;
    brokenAt = at;
}

void CJpegWalker::complete(uint64_t end) {
    current = State::Complete;
    fileLength = end;
}

// Phases that consume several bytes at once advance i and pos themselves and skip the shared step
// at the loop's foot. Every other phase moves one byte there, so pos minus i always stays the file
// offset of data[0].
size_t CJpegWalker::walk(const unsigned char* data, size_t count) {
    size_t i = 0;
    while (i < count && current == State::Walking) {
        if (pos >= kMaxLength) {
            breakAt(pos);
            break;
        }
        const unsigned char b = data[i];
        switch (phase) {
        case Phase::Soi:
            if (b != M::kPrefix) {
                breakAt(pos);
                continue;
            }
            phase = Phase::SoiCode;
            break;
        case Phase::SoiCode:
            if (b != M::kSoi) {
                // The break is placed at the FF, one byte back.
                breakAt(pos - 1);
                continue;
            }
            phase = Phase::Marker;
            break;
        case Phase::Marker:
            if (b != M::kPrefix) {
                breakAt(pos);
                continue;
            }
            markerAt = pos;
            phase = Phase::MarkerCode;
            break;
        case Phase::MarkerCode:
        case Phase::EntropyMarker: {
            const bool inScan = phase == Phase::EntropyMarker;
            if (b == M::kPrefix) { // fill byte
                // A run of fill bytes moves markerAt on, so a break points at the FF just before
                // the bad code.
                markerAt = pos;
                break;
            }
            if (inScan && b == M::kStuffed) {
                phase = Phase::Entropy;
                break;
            }
            if (inScan && M::isRestart(b)) {
                // Restart markers out of turn: the data is not this scan's.
                if (b != M::kRst0 + nextRestart) {
                    breakAt(markerAt);
                    continue;
                }
                nextRestart = (nextRestart + 1) % 8;
                phase = Phase::Entropy;
                break;
            }
            if (b == M::kEoi && scans > 0) {
                // The end marker's code byte is counted before the primary's end is taken, so the
                // end includes FF D9. endOfPrimary may switch to Tail, and the loop goes on with
                // the bytes that follow.
                ++pos;
                ++i;
                endOfPrimary(pos);
                continue;
            }
            // A frame header is accepted only once, before any scan and outside entropy data.
            const bool frameAllowed = !inScan && !frameSeen && scans == 0;
            if (b == M::kSos || M::isTableOrMisc(b) || (frameAllowed && M::isFrame(b))) {
                startSegment(b);
                break;
            }
            {
                breakAt(markerAt);
                continue;
            }
        }
        case Phase::Length:
            // The length is big-endian and counts its own two bytes, so 00 10 leaves 14 payload
            // bytes.
            segmentLength = segmentLength << 8 | b;
            if (++lengthBytes < 2)
                break;
            if (segmentLength < 2) {
                breakAt(markerAt);
                continue;
            }
            remaining = segmentLength - 2;
            capturing = (segmentMarker == M::kApp1 || segmentMarker == M::kApp2) && primaryEnd == 0;
            if (capturing) {
                captured.clear();
                // pos is still at the second length byte, so the payload begins one further on.
                capturedAt = pos + 1;
            }
            phase = Phase::Payload;
            // An empty segment is finished here, so the walker reaches Marker even when this was
            // the last byte given.
            if (remaining == 0) {
                ++pos;
                ++i;
                finishSegment();
                continue;
            }
            break;
        case Phase::Payload: {
            const size_t n = std::min<size_t>(remaining, count - i);
            // Each piece is kept only while the payload kept stays within kMaxCaptured.
            if (capturing && captured.size() + n <= kMaxCaptured)
                captured.insert(captured.end(), data + i, data + i + n);
            i += n;
            pos += n;
            remaining -= uint32_t(n);
            if (remaining == 0)
                finishSegment();
            continue;
        }
        case Phase::Entropy: {
            const void* ff = std::memchr(data + i, M::kPrefix, count - i);
            if (!ff) {
                pos += count - i;
                i = count;
                continue;
            }
            const size_t at = size_t(static_cast<const unsigned char*>(ff) - data);
            pos += at - i;
            i = at;
            markerAt = pos;
            phase = Phase::EntropyMarker;
            // Breaking here lets the shared step move past the FF, so EntropyMarker reads the byte
            // after it.
            break;
        }
        case Phase::Tail: {
            const size_t n = size_t(std::min<uint64_t>(tailEnd - pos, count - i));
            trailer.feed(pos, data + i, n);
            i += n;
            pos += n;
            // An object given up no longer holds the end out: the file ends
            // with the last one standing, or with the primary image.
            tailEnd = std::max(trailer.reach(), primaryEnd);
            if (pos >= tailEnd)
                complete(tailEnd);
            continue;
        }
        }
        ++pos;
        ++i;
    }
    // Where the data ends, for a file cut short: the last non-zero byte
    // used before any byte that broke the structure.
    const uint64_t first = pos - i; // the file offset of data[0]
    // On a break, bytes from the break on are not counted as data.
    const uint64_t limit = current == State::Broken ? std::min(brokenAt, pos) : pos;
    for (size_t k = limit > first ? size_t(limit - first) : 0; k > 0; --k) {
        if (data[k - 1] != 0) {
            lastData = std::max(lastData, first + k);
            break;
        }
    }
    return i;
}

void CJpegWalker::startSegment(unsigned char marker) {
    segmentMarker = marker;
    segmentLength = 0;
    lengthBytes = 0;
    phase = Phase::Length;
}

void CJpegWalker::finishSegment() {
    if (capturing) {
        capturing = false;
        readCaptured();
    }
    if (M::isFrame(segmentMarker))
        frameSeen = true;
    if (segmentMarker == M::kSos) {
        ++scans;
        nextRestart = 0;
        phase = Phase::Entropy;
        return;
    }
    phase = Phase::Marker;
}

void CJpegWalker::endOfPrimary(uint64_t end) {
    primaryEnd = end;
    placeTrailingObjects(end);
    tailEnd = trailer.reach();
    // With no object reaching past the end marker, the file completes there.
    if (tailEnd <= end) {
        complete(end);
        return;
    }
    phase = Phase::Tail;
}

void CJpegWalker::addTrailing(const tagTrailingObject& object, uint64_t end) {
    // An object is taken only if it starts at or after the primary's end, is at most kMaxTrailing
    // long, ends within kMaxTrailing of that end and ends within kMaxLength.
    if (object.start >= end && object.length <= kMaxTrailing &&
        object.end() - end <= kMaxTrailing && object.end() <= kMaxLength)
        trailer.add(object);
}

void CJpegWalker::placeTrailingObjects(uint64_t end) {
    // The MPF index's images, when it places them all behind the primary.
    bool allBehind = !mpfImages.empty();
    // after ends up at the end of the last MPF image placed, or at the primary's end when none is
    // placed.
    uint64_t after = end;
    for (const tagTrailingObject& image : mpfImages)
        allBehind = allBehind && image.start >= end;
    if (allBehind)
        for (const tagTrailingObject& image : mpfImages) {
            addTrailing(image, end);
            after = std::max(after, image.end());
        }
    if (previewRead)
        addTrailing(makerPreview, end);
    if (!containerItems.empty()) {
        // The items lie one after the other from the primary's end on, each
        // followed by its padding; the first is the primary image.
        uint64_t at = end + containerItems.front().padding;
        // The walk stops once an item's start lies more than kMaxTrailing past the primary's end.
        // Items whose type cannot be checked still advance the offset.
        for (size_t k = 1; k < containerItems.size() && at - end <= kMaxTrailing; ++k) {
            const tagContainerItem& item = containerItems[k];
            if (item.checkable)
                addTrailing({item.kind, at, item.length}, end);
            at += item.length + item.padding;
        }
    } else if (microVideoOffset != 0) {
        // The video runs to the file's end, behind whatever else lies there.
        addTrailing({tagTrailingObject::Kind::Mp4, after, microVideoOffset}, end);
    }
}

void CJpegWalker::readCaptured() {
    const CByteView payload = CByteView::of(captured);
    // Only the first APP2 that holds an MPF index is read. An APP1 is tried first as a maker-note
    // preview, then as XMP, each only until found.
    if (segmentMarker == M::kApp2 && !mpfRead) {
        readMpfIndex();
    } else if (segmentMarker == M::kApp1 && !previewRead &&
               CMakerNotePreview::find(payload, capturedAt, makerPreview)) {
        previewRead = true;
    } else if (segmentMarker == M::kApp1 && !xmpRead) {
        CMotionPhotoXmp xmp;
        if (xmp.read(payload)) {
            xmpRead = true;
            microVideoOffset = xmp.microVideoOffset;
            for (const CMotionPhotoXmp::tagItem& item : xmp.items) {
                tagContainerItem placed{tagTrailingObject::Kind::Jpeg, false, item.length,
                                        item.padding};
                // An item of another MIME type keeps the Jpeg kind but is marked not checkable.
                placed.checkable = kindOfMime(item.mime, placed.kind);
                containerItems.push_back(placed);
            }
        }
    }
    // Swapping with an empty vector releases the capacity, not only the contents.
    std::vector<unsigned char>().swap(captured);
}

void CJpegWalker::readMpfIndex() {
    const CByteView payload = CByteView::of(captured);
    if (!payload.has(0, sizeof kMpfIdentifier + CTiffView::kHeader) ||
        !payload.equals(0, kMpfIdentifier, sizeof kMpfIdentifier))
        return;
    // The index counts as read once its identifier matches, even if its directory proves unusable.
    mpfRead = true;
    // MPF offsets count from the TIFF header, which follows the four identifier bytes in the file.
    const uint64_t tiffBase = capturedAt + sizeof kMpfIdentifier;
    const CTiffView tiff(payload.from(sizeof kMpfIdentifier));
    uint32_t directory = 0, bytes = 0, offset = 0;
    if (!tiff.valid || !tiff.read32(4, directory) ||
        !tiff.findEntry(directory, kMpEntryTag, bytes, offset))
        return;
    // With a 48-byte entry value, three entries are read, of which two describe trailing images.
    const size_t images = std::min<size_t>(bytes / kMpEntry, kMaxMpImages);
    std::vector<tagTrailingObject> found;
    // Entry 0 is the primary image itself.
    for (size_t k = 1; k < images; ++k) {
        const size_t entry = size_t(offset) + kMpEntry * k;
        uint32_t size = 0, start = 0;
        if (!tiff.read32(entry + kMpEntrySizeAt, size) ||
            !tiff.read32(entry + kMpEntryOffsetAt, start) || start == 0 || size < 4)
            return;
        found.push_back({tagTrailingObject::Kind::Jpeg, tiffBase + start, size});
    }
    mpfImages = std::move(found);
}
