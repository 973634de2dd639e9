#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One Huffman table of a JPEG file as the entropy decoder uses it: the code
// lengths and symbols of a DHT segment turned into the canonical codes, with
// a lookup of the first kLookBits bits for the short codes and the largest
// code of every length for the long ones. A table whose counts give more
// codes than their lengths allow is kept but marked (isComplete() false):
// a file only fails on it when a scan uses it.
class CHuffmanTable {
public:
    static constexpr unsigned kMaxLength = 16;
    static constexpr unsigned kLookBits = 9;

    CHuffmanTable() = default;
    // counts[l - 1]: the codes of length l; symbols: as many as the counts
    // add up to (at most 256), in code order.
    CHuffmanTable(const uint8_t (&counts)[kMaxLength], const uint8_t* symbols);
    // The example tables of the JPEG standard (its Annex K), which decoders
    // use for tables 0 and 1 when a file leaves them out (as Motion-JPEG
    // frames do): dc true for the DC tables, chroma for table 1.
    static const CHuffmanTable& standard(bool dc, bool chroma);

    // The codes fit their lengths.
    bool isComplete() const { return fits; }
    // The largest symbol, which a DC table keeps at 15 or below.
    unsigned largestSymbol() const { return topSymbol; }

    // From the next 16 bits of the data (first bit highest): the length of
    // the code they begin with and its symbol. Length 0: no code of the
    // table begins so, whatever bits follow (a zero-padded peek gives the
    // smallest code of every length, so a miss is final).
    unsigned match(uint32_t next16, unsigned& symbol) const {
        const uint16_t entry = look[next16 >> (kMaxLength - kLookBits)];
        if (entry != 0) {
            symbol = entry & 0xFF;
            return entry >> 8;
        }
        for (unsigned l = kLookBits + 1; l <= kMaxLength; ++l) {
            const int32_t code = int32_t(next16 >> (kMaxLength - l));
            if (code <= maxCode[l]) {
                symbol = values[size_t(valueAt[l] + code)];
                return l;
            }
        }
        return 0;
    }

private:
    // For the codes up to kLookBits long: (length << 8 | symbol), 0 for none.
    std::array<uint16_t, 1u << kLookBits> look{};
    // maxCode[l]: the largest code of length l, -1 for none; valueAt[l]:
    // added to a code of length l, the index of its symbol.
    std::array<int32_t, kMaxLength + 1> maxCode{};
    std::array<int32_t, kMaxLength + 1> valueAt{};
    std::array<uint8_t, 256> values{};
    unsigned topSymbol = 0;
    bool fits = false;
};
