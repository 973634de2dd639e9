#pragma once

#include "carve/CJpegSegmentParser.h"
#include "carve/tagEntropyLimits.h"
#include "carve/tagEntropyResult.h"
#include "carve/tagEntropySnapshot.h"
#include "platform/CByteView.h"

#include <vector>

// Decodes the entropy-coded data of a JPEG image (sequential or progressive
// Huffman coding, 8-bit) without its pixels, to find where the data stops
// making sense: a Huffman code no table holds, more coefficients than a
// block has, a run past its band, a progression out of order, restart
// markers missing or out of order, a marker where the data should go on,
// data where a marker belongs. It reads the headers it needs and passes over
// the others.
//
// The image comes as a stream, fed piece by piece in order: every feed goes
// on where the last stopped. Between feeds the decoder stands at an MCU or
// restart boundary (or between marker segments) and holds the few bytes it
// was given past it. Its whole state can be taken as a snapshot there
// (cheaply, see tagEntropySnapshot) and put back, to go on from it with
// other bytes: a join of two pieces is tried by decoding the new piece
// alone from the snapshot taken at the end of the first.
//
// Bytes are read through checked views; memory and time are bounded by
// tagEntropyLimits and by the bytes fed.
class CEntropyDecoder {
public:
    // The most bytes held between feeds (an MCU, however many fill bytes
    // it holds; a marker segment is at most 64 KiB): past it the data is
    // not an image.
    static constexpr size_t kMaxCarry = 1u << 20;

    explicit CEntropyDecoder(const tagEntropyLimits& limits = {});

    // Starts a new stream.
    void reset();
    // The next bytes of the stream. Once the verdict is other than
    // NeedsMore, further bytes change nothing.
    const tagEntropyResult& feed(CByteView bytes);
    const tagEntropyResult& result() const { return state.result; }

    tagEntropySnapshot snapshot() const { return state; }
    void restore(const tagEntropySnapshot& snapshot) { state = snapshot; }

    // Decodes a whole stream in one go.
    static tagEntropyResult decode(CByteView bytes, const tagEntropyLimits& limits = {});

private:
    // Each steps over what it can from pos: false when it stopped (the
    // verdict is set, or it needs more bytes).
    bool start(CByteView window, size_t& pos);
    bool markers(CByteView window, size_t& pos);
    bool scanData(CByteView window, size_t& pos);
    void finish(tagEntropyResult::Verdict verdict, tagEntropyResult::Fault fault, uint64_t offset);
    bool apply(const CJpegSegmentParser::tagOutcome& outcome, uint64_t offset);

    tagEntropyLimits limits;
    CJpegSegmentParser parser;
    tagEntropySnapshot state;
    uint64_t windowAt = 0; // stream offset of the window's first byte
    std::vector<unsigned char> joined;
};
