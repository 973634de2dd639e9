#pragma once

#include "carve/tagEntropyLimits.h"
#include "carve/tagEntropySnapshot.h"
#include "platform/CByteView.h"

// Reads the marker segments the entropy decoder needs (frame, Huffman and
// quantisation tables, restart interval, scan header) into its state, and
// checks them as a decoder must before it decodes a scan: lengths, table
// numbers, sampling factors, the image's size against the limits, the
// tables a scan uses, the rules of spectral selection and successive
// approximation. Every function takes the segment's bytes after its length
// field and says what it found (None when the segment is good).
class CJpegSegmentParser {
public:
    struct tagOutcome {
        tagEntropyResult::Verdict verdict = tagEntropyResult::Verdict::NeedsMore;
        tagEntropyResult::Fault fault = tagEntropyResult::Fault::None;
        bool good() const { return verdict == tagEntropyResult::Verdict::NeedsMore; }
    };

    explicit CJpegSegmentParser(const tagEntropyLimits& limits) : limits(limits) {}

    // code: the frame marker (SOF0 to SOF15).
    tagOutcome frame(unsigned code, CByteView payload, tagEntropySnapshot& state) const;
    tagOutcome huffmanTables(CByteView payload, tagEntropySnapshot& state) const;
    tagOutcome quantTables(CByteView payload, tagEntropySnapshot& state) const;
    tagOutcome restartInterval(CByteView payload, tagEntropySnapshot& state) const;
    // Also begins the scan: its MCU layout, the counts of the work bound,
    // the coefficients' approximation bits, the scan's decoding state.
    tagOutcome scan(CByteView payload, tagEntropySnapshot& state) const;

private:
    tagOutcome scanTables(tagEntropySnapshot& state) const;
    tagOutcome progression(tagEntropySnapshot& state) const;

    tagEntropyLimits limits;
};
