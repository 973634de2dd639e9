/*
 * Finds byte-identical carved files. A file's bytes, read through its pieces, are hashed with its
 * length as seed, and files are grouped by length and hash. A match inside a group is confirmed by
 * comparing the bytes. hash and sameBytes reuse the member readers first and second, so one filter
 * serves one caller at a time.
 */
#include "carve/CDuplicateFilter.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

// A hash of a byte stream that does not depend on how the stream is cut
// into pieces: whole 8-byte words, the bytes between pieces carried over.
class CStreamHash {
public:
    explicit CStreamHash(uint64_t seed) : h(seed) {}
    void add(const unsigned char* bytes, size_t count) {
        // First completes a word left partial by the last call. If this piece is too short to
        // complete it, the loops below only add to carry.
        while (count > 0 && carried > 0) {
            carry[carried++] = *bytes++;
            --count;
            if (carried == sizeof carry) {
                word(carry);
                carried = 0;
            }
        }
        for (; count >= sizeof carry; bytes += sizeof carry, count -= sizeof carry)
            word(bytes);
        for (; count > 0; --count)
            carry[carried++] = *bytes++;
    }
    uint64_t value() const {
        // The tail of fewer than eight bytes is folded into a local, so adding can continue after
        // value() is read.
        uint64_t v = h;
        for (size_t i = 0; i < carried; ++i)
            v = (v ^ carry[i]) * kMultiplier;
        return v;
    }

private:
    void word(const unsigned char* bytes) {
        uint64_t w;
        std::memcpy(&w, bytes, sizeof w);
        h = (h ^ w) * kMultiplier;
        h ^= h >> 29;
    }
    uint64_t h;
    unsigned char carry[8] = {};
    size_t carried = 0;
};

} // namespace

CDuplicateFilter::CDuplicateFilter(Reader reader, uint32_t sectorSize)
    : first(reader, sectorSize), second(reader, sectorSize) {}

bool CDuplicateFilter::hash(const std::vector<tagFilePiece>& pieces, uint64_t length,
                            uint64_t& value, std::vector<unsigned char>* copy,
                            const CHeldBytes* held) {
    // The kept map also keys on the length, so only files of equal length are ever compared.
    CStreamHash h(length);
    if (copy) {
        copy->clear();
        copy->reserve(size_t(length));
    }
    first.start(pieces, length, held);
    for (;;) {
        const unsigned char* data = nullptr;
        size_t count = 0;
        // next is false when a read fails, which abandons the hash; count zero marks the end of
        // the file's bytes.
        if (!first.next(data, count))
            return false;
        if (count == 0)
            break;
        h.add(data, count);
        if (copy)
            copy->insert(copy->end(), data, data + count);
    }
    value = h.value();
    return true;
}

bool CDuplicateFilter::sameBytes(const std::vector<tagFilePiece>& a,
                                 const std::vector<tagFilePiece>& b, uint64_t length,
                                 const CHeldBytes* heldB) {
    first.start(a, length);
    second.start(b, length, heldB);
    const unsigned char* x = nullptr;
    const unsigned char* y = nullptr;
    size_t xLeft = 0, yLeft = 0;
    for (;;) {
        if (xLeft == 0 && !first.next(x, xLeft))
            return false;
        if (yLeft == 0 && !second.next(y, yLeft))
            return false;
        // When either stream ends, the files are equal only if both ended together, which is the
        // normal way out since both read length bytes.
        if (xLeft == 0 || yLeft == 0)
            return xLeft == yLeft;
        const size_t n = std::min(xLeft, yLeft);
        if (std::memcmp(x, y, n) != 0)
            return false;
        x += n;
        y += n;
        xLeft -= n;
        yLeft -= n;
    }
}

bool CDuplicateFilter::isDuplicate(uint64_t startSector, uint64_t length) {
    // One piece that starts at startSector and covers all length bytes.
    return isDuplicate({{startSector, 0, length}}, length);
}

bool CDuplicateFilter::isDuplicate(const std::vector<tagFilePiece>& pieces, uint64_t length) {
    uint64_t value = 0;
    // An unreadable file is reported as no duplicate and is not kept.
    if (!hash(pieces, length, value))
        return false;
    if (keptBefore(pieces, length, value))
        return true;
    keep(pieces, length, value);
    return false;
}

std::optional<int> CDuplicateFilter::keptBefore(const std::vector<tagFilePiece>& pieces,
                                                uint64_t length, uint64_t value,
                                                const CHeldBytes* held) {
    const auto found = kept.find({length, value});
    if (found == kept.end())
        return std::nullopt;
    // Equal length and hash are not enough: each earlier file in the group is compared byte for
    // byte, and the first match's note is returned.
    for (const tagKept& earlier : found->second)
        if (sameBytes(earlier.pieces, pieces, length, held))
            return earlier.note;
    return std::nullopt;
}

void CDuplicateFilter::keep(const std::vector<tagFilePiece>& pieces, uint64_t length,
                            uint64_t value, int note) {
    // Files that share a key but differ in bytes are kept side by side in the same group.
    kept[{length, value}].push_back({pieces, note});
}
