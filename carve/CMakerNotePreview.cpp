/*
 * Finds the preview JPEG that a camera's maker note points to inside an Exif APP1 payload. It
 * checks the Exif identifier and opens the TIFF structure behind it. It then follows the first
 * directory to the Exif directory and its MakerNote entry, and steps past a Sony header when one
 * is there. Finally it reads the preview's start and length from the note's own directory, first
 * in the TIFF's byte order and then swapped.
 */
#include "carve/CMakerNotePreview.h"

#include "carve/CTiffView.h"

namespace {

constexpr unsigned char kExifIdentifier[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr uint32_t kExifDirectoryTag = 0x8769;
constexpr uint32_t kMakerNoteTag = 0x927C;
constexpr uint32_t kPreviewStartTag = 0x0088;
constexpr uint32_t kPreviewLengthTag = 0x0089;
constexpr size_t kSonyHeader = 12;
constexpr unsigned char kSonyPrefix[] = {'S', 'O', 'N', 'Y', ' '};
// More entries than any maker note holds: the directory was read in the
// wrong byte order, or is not one.
constexpr uint32_t kMaxNoteEntries = 1024;

// An entry count of zero or above kMaxNoteEntries is taken as a sign of the wrong byte order, so
// find can retry swapped. Both tags must be present and both values nonzero.
bool previewIn(const CTiffView& tiff, size_t directory, uint32_t& start, uint32_t& length) {
    uint32_t entries = 0, count = 0;
    if (!tiff.read16(directory, entries) || entries == 0 || entries > kMaxNoteEntries)
        return false;
    return tiff.findEntry(directory, kPreviewStartTag, count, start) &&
           tiff.findEntry(directory, kPreviewLengthTag, count, length) && start != 0 && length != 0;
}

} // namespace

bool CMakerNotePreview::find(CByteView payload, uint64_t payloadAt, tagTrailingObject& preview) {
    if (!payload.has(0, sizeof kExifIdentifier) ||
        !payload.equals(0, kExifIdentifier, sizeof kExifIdentifier))
        return false;
    const CByteView bytes = payload.from(sizeof kExifIdentifier);
    const CTiffView tiff(bytes);
    uint32_t first = 0, count = 0, exif = 0, noteLength = 0, note = 0;
    if (!tiff.valid || !tiff.read32(4, first) ||
        !tiff.findEntry(first, kExifDirectoryTag, count, exif) ||
        !tiff.findEntry(exif, kMakerNoteTag, noteLength, note) || !bytes.has(note, noteLength))
        return false;
    size_t directory = note;
    // Twelve bytes must exist, but only the five-byte prefix is compared, so "SONY DSC " and "SONY
    // CAM " both match.
    if (bytes.has(note, kSonyHeader) && bytes.equals(note, kSonyPrefix, sizeof kSonyPrefix))
        directory += kSonyHeader;
    uint32_t start = 0, length = 0;
    if (!previewIn(tiff, directory, start, length) &&
        !previewIn(tiff.swapped(), directory, start, length))
        return false;
    preview.kind = tagTrailingObject::Kind::Jpeg;
    // start counts from the TIFF header, which begins just after the six-byte identifier. For
    // example, payloadAt 1000 and start 500 give a file offset of 1506.
    preview.start = payloadAt + sizeof kExifIdentifier + start;
    preview.length = length;
    return true;
}
