#pragma once

#include "platform/CByteView.h"

#include <cstddef>
#include <cstdint>

// Checked reads of a TIFF structure (an Exif or MPF payload from its
// "II*\0" or "MM\0*" header on), whose offsets count from the header's
// first byte, in the byte order the header names. A read outside the bytes
// answers false.
class CTiffView {
public:
    static constexpr size_t kHeader = 8;
    static constexpr size_t kEntry = 12; // one directory entry: tag, type, count, value

    explicit CTiffView(CByteView bytes) : bytes(bytes) {
        bigEndian = bytes.has(0, kHeader) && bytes.u8(0) == 'M' && bytes.u8(1) == 'M';
        valid = bytes.has(0, kHeader) && (bigEndian || (bytes.u8(0) == 'I' && bytes.u8(1) == 'I'));
    }
    // The same bytes read in the other byte order.
    CTiffView swapped() const {
        CTiffView other = *this;
        other.bigEndian = !bigEndian;
        return other;
    }

    bool read16(size_t at, uint32_t& value) const {
        if (!bytes.has(at, 2))
            return false;
        const uint32_t a = bytes.u8(at), b = bytes.u8(at + 1);
        value = bigEndian ? a << 8 | b : b << 8 | a;
        return true;
    }
    bool read32(size_t at, uint32_t& value) const {
        uint32_t a = 0, b = 0;
        if (!read16(at, a) || !read16(at + 2, b))
            return false;
        value = bigEndian ? a << 16 | b : b << 16 | a;
        return true;
    }
    // The directory entry of tag in the directory at at: its count and its
    // value (or the offset of its values) in count and value.
    bool findEntry(size_t at, uint32_t tag, uint32_t& count, uint32_t& value) const {
        uint32_t entries = 0;
        if (!read16(at, entries))
            return false;
        for (uint32_t e = 0; e < entries; ++e) {
            const size_t entry = at + 2 + kEntry * e;
            uint32_t found = 0;
            if (!read16(entry, found))
                return false;
            if (found == tag)
                return read32(entry + 4, count) && read32(entry + 8, value);
        }
        return false;
    }
    size_t size() const { return bytes.size(); }
    bool valid = false;

private:
    CByteView bytes;
    bool bigEndian = false;
};
