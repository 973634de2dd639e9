/*
 * Checks that feeding the entropy decoder in pieces, with a snapshot restored around a detour,
 * gives exactly the result of decoding the whole stream in one call. Any disagreement, or an
 * offset past the stream, aborts.
 */
#include "CEntropyFuzzEntry.h"

#include "carve/CEntropyDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Smaller bounds than a scan's, so that every input runs quickly.
tagEntropyLimits fuzzLimits() {
    // Only these two bounds are tightened; the other limits keep their defaults.
    tagEntropyLimits limits;
    limits.maxPixels = 1u << 22;
    limits.maxMaskBytes = 1u << 20;
    return limits;
}

// A match needs the verdict, the fault and the position (scan, MCU, byte offset) to agree.
bool same(const tagEntropyResult& a, const tagEntropyResult& b) {
    return a.verdict == b.verdict && a.fault == b.fault && a.scan == b.scan && a.mcu == b.mcu &&
           a.offset == b.offset;
}

} // namespace

void CEntropyFuzzEntry::run(const uint8_t* data, size_t size) {
    if (size < 1)
        return;
    // The piece size runs from 1 to 1 + 63 * 37 = 2332 bytes; a first byte of 2 gives pieces of 75
    // bytes.
    const size_t step = 1 + size_t(data[0] % 64) * 37;
    const CByteView stream(data + 1, size - 1);
    const tagEntropyLimits limits = fuzzLimits();
    const tagEntropyResult whole = CEntropyDecoder::decode(stream, limits);
    if (whole.offset > stream.size())
        std::abort();

    CEntropyDecoder decoder(limits);
    // When the input is a single byte, the stream is empty and nothing is fed, so the unfed
    // decoder's result must match the decoding of nothing.
    const size_t middle = stream.size() / 2;
    std::vector<uint8_t> backwards(stream.data() + middle, stream.data() + stream.size());
    std::reverse(backwards.begin(), backwards.end());
    for (size_t at = 0; at < stream.size(); at += step) {
        const size_t n = std::min(step, stream.size() - at);
        // The piece that holds the middle is split there, so that the snapshot sits exactly at the
        // middle. For a 10-byte stream with step 4, the piece at 4 feeds byte 4, takes the
        // snapshot, feeds the reversed tail, restores, then feeds bytes 5 to 7.
        if (at <= middle && middle < at + n) {
            decoder.feed(stream.sub(at, middle - at));
            const tagEntropySnapshot snapshot = decoder.snapshot();
            decoder.feed(CByteView::of(backwards));
            decoder.restore(snapshot);
            decoder.feed(stream.sub(middle, at + n - middle));
        } else {
            decoder.feed(stream.sub(at, n));
        }
    }
    if (!same(decoder.result(), whole))
        std::abort();
}
