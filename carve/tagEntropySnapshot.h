#pragma once

#include "carve/CCoefficientMasks.h"
#include "carve/CHuffmanTable.h"
#include "carve/tagEntropyBits.h"
#include "carve/tagEntropyResult.h"
#include "carve/tagJpegFrame.h"
#include "carve/tagJpegScan.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The whole state of a CEntropyDecoder between two calls: what it has
// found so far, the headers in force, and where it stands in the scan (an
// MCU or restart boundary, or a marker segment's). A decoder put back to a
// snapshot goes on as if it had just been given the bytes that led to it,
// whatever bytes it is given next.
//
// A few hundred bytes by value, plus
// - carry: the bytes after the boundary it stands at that it was given but
//   has not used (at most an MCU's worth, or a marker segment's: under
//   64 KiB);
// - the Huffman tables, shared (never changed once made);
// - a progressive image's coefficient masks (eight bytes a block), shared
//   copy-on-write: taking a snapshot copies a pointer per 16 KiB of them,
//   and a decoder that goes on from it copies a chunk only when it changes
//   one, so any number of continuations may be tried from one snapshot.
struct tagEntropySnapshot {
    enum class Phase {
        Start,   // before the start-of-image marker
        Markers, // between marker segments
        Scan,    // in the entropy-coded data of a scan
        Done,    // a verdict other than NeedsMore
    };
    static constexpr unsigned kTables = 4; // Huffman tables of each class

    Phase phase = Phase::Start;
    tagEntropyResult result;
    uint64_t carryAt = 0; // stream offset of carry's first byte
    std::vector<unsigned char> carry;
    uint64_t skipLeft = 0; // bytes of a marker segment still to pass over

    tagJpegFrame frame;
    std::array<std::shared_ptr<const CHuffmanTable>, kTables> dcTables;
    std::array<std::shared_ptr<const CHuffmanTable>, kTables> acTables;
    uint8_t quantTables = 0; // bit n: table n defined
    uint32_t restartInterval = 0;
    uint32_t scans = 0;          // scans begun
    uint8_t componentsCoded = 0; // bit n: component n in a scan so far
    uint64_t blocksBegun = 0;    // the blocks of the scans begun, for the work bound
    // The last successive-approximation bit of every coefficient of every
    // component (-1: not coded yet), of a progressive image.
    int8_t coefficientBit[tagJpegFrame::kMaxComponents][64] = {};
    CCoefficientMasks masks;

    // In a scan.
    tagJpegScan scan;
    tagEntropyBits bits;
    uint64_t mcu = 0;                             // the next MCU to decode
    uint32_t untilRestart = 0;                    // MCUs before the next restart marker
    uint8_t nextRestart = 0;                      // the number of the next restart marker
    int32_t dc[tagJpegScan::kMaxComponents] = {}; // DC predictions
    uint32_t eobRun = 0;                          // blocks left of an end-of-band run
};
