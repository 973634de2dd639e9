#pragma once

#include "carve/CHuffmanTable.h"
#include "carve/tagEntropyBits.h"
#include "platform/CByteView.h"

#include <cstddef>
#include <cstdint>

// Reads the bits of a JPEG entropy-coded segment from bytes that may end
// anywhere: FF 00 is an FF data byte, FF bytes before another FF are fill,
// and FF with any other byte is a marker, where the segment ends (the
// reader stops before it). Every byte is read through the view's checks.
// A read that wants more bits than lie before the end of the bytes says
// NeedsMore (the caller goes back to a point it kept and waits for more
// bytes); one that wants more than lie before a marker says HitMarker (the
// data ends before the image does).
class CEntropyBitReader {
public:
    enum class Status { Ok, NeedsMore, HitMarker, BadCode, ExtraData };

    // bytes begin at stream offset base; the reading at at.
    CEntropyBitReader(CByteView bytes, uint64_t base, size_t at, const tagEntropyBits& bits)
        : data(bytes), base(base), pos(at), state(bits) {}

    // Where the next unread byte lies, and the bits taken but unused.
    size_t position() const { return pos; }
    const tagEntropyBits& bits() const { return state; }
    // The stream offset of the byte the next bit comes from.
    uint64_t nextBitAt() const { return state.nextBitAt(base + pos); }

    // The next n bits (n at most 16) as a number, first bit highest.
    Status read(unsigned n, uint32_t& value) {
        if (state.count < n && !fill(n))
            return shortStatus();
        value = n == 0 ? 0 : uint32_t(state.buffer >> (64 - n));
        state.buffer <<= n;
        state.count -= n;
        return Status::Ok;
    }
    // The symbol of the next Huffman code of table.
    Status decode(const CHuffmanTable& table, unsigned& symbol) {
        if (state.count < CHuffmanTable::kMaxLength)
            fill(CHuffmanTable::kMaxLength);
        const unsigned length = table.match(uint32_t(state.buffer >> 48), symbol);
        if (length == 0)
            return Status::BadCode;
        if (length > state.count)
            return shortStatus();
        state.buffer <<= length;
        state.count -= length;
        return Status::Ok;
    }
    // The end of the segment, after its last MCU (or of a restart
    // interval): the bits left of a byte begun are padding, and a marker
    // must follow (Ok, with its code; position() at its first byte). Whole
    // bytes before it are ExtraData.
    Status toMarker(unsigned& code);
    // Steps over the two bytes of the marker toMarker found.
    void skipMarker() {
        pos = markerAt + 2;
        stop = Stop::None;
    }

private:
    // Takes bytes until at least want bits are held or the bytes or the
    // segment end; true when want bits are held.
    bool fill(unsigned want);
    Status shortStatus() const {
        return stop == Stop::Marker ? Status::HitMarker : Status::NeedsMore;
    }

    enum class Stop { None, End, Marker };
    CByteView data;
    uint64_t base;
    size_t pos;
    tagEntropyBits state;
    Stop stop = Stop::None;
    size_t markerAt = 0; // the FF of the marker the segment ends at
};
