/*
 * Feeds the bits of an entropy-coded segment into the 64-bit buffer of tagEntropyBits a byte at a
 * time. FF 00 becomes an FF data byte, and reading stops at the end of the bytes or at a marker.
 * toMarker then checks that a marker follows the last bits used.
 */
#include "carve/CEntropyBitReader.h"

#include "carve/CJpegMarkers.h"

bool CEntropyBitReader::fill(unsigned want) {
    // Bytes are taken only while a whole byte fits below the held bits (count at most 56 of 64)
    // and no stop was met; a stop holds until skipMarker clears it.
    while (state.count <= 56 && stop == Stop::None) {
        const size_t at = pos;
        if (pos >= data.size()) {
            stop = Stop::End;
            break;
        }
        const unsigned byte = data.u8(pos);
        if (byte == tagJpegMarker::kPrefix) {
            size_t next = pos + 1;
            while (next < data.size() && data.u8(next) == tagJpegMarker::kPrefix)
                ++next;
            if (next >= data.size()) {
                stop = Stop::End;
                break;
            }
            if (data.u8(next) != tagJpegMarker::kStuffed) {
                stop = Stop::Marker;
                // markerAt is the last FF before the code, so skipMarker passes the fill FFs as
                // well, while pos stays at the first FF.
                markerAt = next - 1;
                break;
            }
            pos = next + 1;
        } else {
            ++pos;
        }
        // The byte goes just below the bits held, so the first bit read is its highest; takenAt
        // keeps the stream offsets of the last eight bytes taken.
        state.buffer |= uint64_t(byte) << (56 - state.count);
        state.count += 8;
        state.takenAt[state.taken++ & 7] = base + at;
    }
    return state.count >= want;
}

CEntropyBitReader::Status CEntropyBitReader::toMarker(unsigned& code) {
    // Eight or more bits still held means whole bytes of data stand before the place where the
    // marker should be.
    if (state.count >= 8)
        return Status::ExtraData;
    state.buffer = 0;
    state.count = 0;
    if (pos >= data.size())
        return Status::NeedsMore;
    if (data.u8(pos) != tagJpegMarker::kPrefix)
        return Status::ExtraData;
    size_t next = pos + 1;
    while (next < data.size() && data.u8(next) == tagJpegMarker::kPrefix)
        ++next;
    if (next >= data.size())
        return Status::NeedsMore;
    code = data.u8(next);
    if (code == tagJpegMarker::kStuffed)
        return Status::ExtraData;
    markerAt = next - 1;
    return Status::Ok;
}
