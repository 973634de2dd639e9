/*
 * Checks the marker segments a scan depends on and writes what they define into the decoder's
 * snapshot. A frame must come before any scan, and tables are checked only when a scan header uses
 * them. Before that scan is accepted, scan lays out its MCUs, applies either the progressive rules
 * or the sequential ones, checks its tables and enforces the work bound. It then resets the
 * per-scan decoding state. The default outcome (NeedsMore, no fault) means good. Corrupt carries a
 * fault, while Unsupported, TooLarge and TooMuchWork carry none.
 */
#include "carve/CJpegSegmentParser.h"

#include "carve/CJpegMarkers.h"

#include <algorithm>

namespace {

using Verdict = tagEntropyResult::Verdict;
using Fault = tagEntropyResult::Fault;
using tagOutcome = CJpegSegmentParser::tagOutcome;

constexpr uint32_t kLargestSide = 65500; // what libjpeg and most decoders take

tagOutcome corrupt(Fault fault) {
    return {Verdict::Corrupt, fault};
}

// Rounds up and narrows to 32 bits: divideUp(100, 16) is 7.
uint32_t divideUp(uint64_t a, uint64_t b) {
    return uint32_t((a + b - 1) / b);
}

uint32_t be16(CByteView bytes, size_t at) {
    return uint32_t(bytes.u8(at)) << 8 | bytes.u8(at + 1);
}

} // namespace

// Only codes C0 to C2 are decoded, C2 as progressive; any higher code is Unsupported rather than
// corrupt.
tagOutcome CJpegSegmentParser::frame(unsigned code, CByteView payload,
                                     tagEntropySnapshot& state) const {
    // Huffman coding, sequential (baseline or extended) or progressive.
    const bool progressive = code == tagJpegMarker::kSof0 + 2;
    if (code > tagJpegMarker::kSof0 + 2)
        return {Verdict::Unsupported, Fault::None};
    // A second frame header in the same state is a fault.
    if (state.frame.present)
        return corrupt(Fault::BadFrame);
    // The payload must be exactly six bytes plus three per component: 15 bytes for three
    // components.
    if (payload.size() < 6 || payload.size() != 6 + 3 * size_t(payload.u8(5)))
        return corrupt(Fault::BadSegment);
    if (payload.u8(0) != 8)
        return {Verdict::Unsupported, Fault::None};
    tagJpegFrame f;
    f.present = true;
    f.progressive = progressive;
    f.height = be16(payload, 1);
    f.width = be16(payload, 3);
    f.count = payload.u8(5);
    if (f.width == 0 || f.height == 0 || f.count == 0)
        return corrupt(Fault::BadFrame);
    if (f.count > tagJpegFrame::kMaxComponents)
        return {Verdict::Unsupported, Fault::None};
    // The pixel count is formed in 64 bits, so two sides of 65500 cannot overflow before the
    // comparison with the limit.
    if (f.width > kLargestSide || f.height > kLargestSide ||
        uint64_t(f.width) * f.height > limits.maxPixels)
        return {Verdict::TooLarge, Fault::None};
    for (unsigned c = 0; c < f.count; ++c) {
        tagJpegFrame::tagComponent& k = f.components[c];
        k.id = payload.u8(6 + 3 * c);
        k.h = payload.u8(7 + 3 * c) >> 4;
        k.v = payload.u8(7 + 3 * c) & 15;
        k.quantTable = payload.u8(8 + 3 * c);
        if (k.h < 1 || k.h > 4 || k.v < 1 || k.v > 4 || k.quantTable > 3)
            return corrupt(Fault::BadFrame);
        f.hMax = std::max(f.hMax, k.h);
        f.vMax = std::max(f.vMax, k.v);
    }
    // Each component's block grid is its share of the image rounded up. With width 100 and hMax 2,
    // h 2 gives divideUp(200, 16) = 13 blocks across and h 1 gives divideUp(100, 16) = 7.
    // firstBlock places each component in one flat block numbering.
    for (unsigned c = 0; c < f.count; ++c) {
        tagJpegFrame::tagComponent& k = f.components[c];
        k.widthInBlocks = divideUp(uint64_t(f.width) * k.h, 8u * f.hMax);
        k.heightInBlocks = divideUp(uint64_t(f.height) * k.v, 8u * f.vMax);
        k.firstBlock = f.blocks;
        f.blocks += uint64_t(k.widthInBlocks) * k.heightInBlocks;
    }
    f.mcusAcross = divideUp(f.width, 8u * f.hMax);
    f.mcusDown = divideUp(f.height, 8u * f.vMax);
    // Masks cost eight bytes per block and are bounded before allocation; coefficientBit -1 marks
    // a coefficient that has no bits decoded yet.
    if (progressive) {
        if (f.blocks * sizeof(uint64_t) > limits.maxMaskBytes)
            return {Verdict::TooLarge, Fault::None};
        state.masks.reset(f.blocks);
        for (auto& bits : state.coefficientBit)
            std::fill(std::begin(bits), std::end(bits), int8_t(-1));
    }
    state.frame = f;
    return {};
}

tagOutcome CJpegSegmentParser::huffmanTables(CByteView payload, tagEntropySnapshot& state) const {
    size_t at = 0;
    // A table needs at least 17 bytes (class byte and 16 counts) to begin; fewer leftover bytes
    // leave at short of the end and are a BadSegment.
    while (payload.size() - at > CHuffmanTable::kMaxLength) {
        const unsigned kind = payload.u8(at);
        const unsigned tableClass = kind >> 4;
        const unsigned number = kind & 15;
        if (tableClass > 1 || number >= tagEntropySnapshot::kTables)
            return corrupt(Fault::BadSegment);
        uint8_t counts[CHuffmanTable::kMaxLength];
        size_t total = 0;
        for (unsigned l = 0; l < CHuffmanTable::kMaxLength; ++l) {
            counts[l] = payload.u8(at + 1 + l);
            total += counts[l];
        }
        at += 1 + CHuffmanTable::kMaxLength;
        if (total > 256 || !payload.has(at, total))
            return corrupt(Fault::BadSegment);
        uint8_t symbols[256] = {};
        payload.copy(at, symbols, total);
        at += total;
        auto table = std::make_shared<const CHuffmanTable>(counts, symbols);
        (tableClass == 0 ? state.dcTables : state.acTables)[number] = std::move(table);
    }
    if (at != payload.size())
        return corrupt(Fault::BadSegment);
    return {};
}

tagOutcome CJpegSegmentParser::quantTables(CByteView payload, tagEntropySnapshot& state) const {
    size_t at = 0;
    while (at < payload.size()) {
        const unsigned kind = payload.u8(at);
        // Only the table numbers are recorded, as a bit mask. Any non-zero precision nibble is
        // read as 16-bit entries: 01 followed by 64 bytes defines table 1.
        const size_t values = (kind >> 4) == 0 ? 64 : 128; // 8- or 16-bit entries
        if ((kind & 15) > 3 || !payload.has(at + 1, values))
            return corrupt(Fault::BadSegment);
        state.quantTables |= uint8_t(1u << (kind & 15));
        at += 1 + values;
    }
    return {};
}

tagOutcome CJpegSegmentParser::restartInterval(CByteView payload, tagEntropySnapshot& state) const {
    if (payload.size() != 2)
        return corrupt(Fault::BadSegment);
    // Stored for the scans that follow; each scan header copies it.
    state.restartInterval = be16(payload, 0);
    return {};
}

tagOutcome CJpegSegmentParser::scan(CByteView payload, tagEntropySnapshot& state) const {
    // The payload is the component count, two bytes per component and three trailing bytes: 4 +
    // 2n.
    if (payload.empty() || payload.u8(0) < 1 || payload.u8(0) > tagJpegScan::kMaxComponents ||
        payload.size() != 4 + 2 * size_t(payload.u8(0)))
        return corrupt(Fault::BadSegment);
    const tagJpegFrame& f = state.frame;
    if (!f.present)
        return corrupt(Fault::BadScan);
    tagJpegScan s;
    s.count = payload.u8(0);
    uint8_t inScan = 0;
    // Scan ids are mapped to frame indexes; an id the frame lacks, or one given twice, is a
    // BadScan.
    for (unsigned c = 0; c < s.count; ++c) {
        const unsigned id = payload.u8(1 + 2 * c);
        unsigned index = 0;
        while (index < f.count && f.components[index].id != id)
            ++index;
        if (index == f.count || (inScan >> index & 1))
            return corrupt(Fault::BadScan);
        inScan |= uint8_t(1u << index);
        s.component[c] = uint8_t(index);
        s.dcTable[c] = payload.u8(2 + 2 * c) >> 4;
        s.acTable[c] = payload.u8(2 + 2 * c) & 15;
    }
    const size_t tail = 1 + 2 * size_t(s.count);
    s.ss = payload.u8(tail);
    s.se = payload.u8(tail + 1);
    s.ah = payload.u8(tail + 2) >> 4;
    s.al = payload.u8(tail + 2) & 15;

    // The MCUs: a scan of one component codes its blocks one by one; one of
    // several, each component's sampling factors' worth of blocks in turn.
    uint64_t scanBlocks = 0;
    unsigned blocksInMcu = 0;
    for (unsigned c = 0; c < s.count; ++c) {
        const tagJpegFrame::tagComponent& k = f.components[s.component[c]];
        scanBlocks += uint64_t(k.widthInBlocks) * k.heightInBlocks;
        blocksInMcu += unsigned(k.h) * k.v;
    }
    // A one-component scan codes one block per MCU over that component's own grid. An interleaved
    // scan uses the frame's MCU grid, with h·v blocks per component: 4:2:0 gives 4 + 1 + 1 = 6.
    if (s.count == 1) {
        const tagJpegFrame::tagComponent& k = f.components[s.component[0]];
        s.mcusAcross = k.widthInBlocks;
        s.mcus = uint64_t(k.widthInBlocks) * k.heightInBlocks;
    } else {
        if (blocksInMcu > tagJpegScan::kMaxBlocksInMcu)
            return corrupt(Fault::BadScan);
        s.mcusAcross = f.mcusAcross;
        s.mcus = uint64_t(f.mcusAcross) * f.mcusDown;
    }
    s.restartInterval = state.restartInterval;
    state.scan = s;

    tagOutcome outcome = f.progressive ? progression(state) : tagOutcome{};
    // Sequential scans must code the full band 0 to 63 without approximation, and a component
    // coded by an earlier scan may not appear again.
    if (!f.progressive && (s.ss != 0 || s.se != 63 || s.ah != 0 || s.al != 0 ||
                           (state.componentsCoded & inScan) != 0))
        outcome = corrupt(Fault::BadScan);
    if (outcome.good())
        outcome = scanTables(state);
    if (!outcome.good())
        return outcome;
    // Checked only after the tables, and before the state changes, so a refused scan leaves the
    // counts as they were.
    if (state.blocksBegun + scanBlocks > f.blocks * limits.maxPasses)
        return {Verdict::TooMuchWork, Fault::None};
    state.blocksBegun += scanBlocks;
    state.componentsCoded |= inScan;
    ++state.scans;
    state.bits = {};
    state.mcu = 0;
    state.untilRestart = s.restartInterval;
    state.nextRestart = 0;
    std::fill(std::begin(state.dc), std::end(state.dc), 0);
    state.eobRun = 0;
    return {};
}

tagOutcome CJpegSegmentParser::progression(tagEntropySnapshot& state) const {
    const tagJpegScan& s = state.scan;
    // DC scans may interleave components; AC scans code one band of one.
    const bool dc = s.ss == 0;
    // DC scans must stop at coefficient 0; an AC scan needs one component and a band with ss ≤ se
    // ≤ 63.
    if (dc ? s.se != 0 : (s.ss > s.se || s.se > 63 || s.count != 1))
        return corrupt(Fault::BadScan);
    // A refinement lowers the bit position by exactly one (ah 2, al 1); al is at most 13.
    if ((s.ah != 0 && s.al != s.ah - 1) || s.al > 13)
        return corrupt(Fault::BadScan);
    // Each coefficient's bits come from the top down, its first scan after
    // the component's DC.
    for (unsigned c = 0; c < s.count; ++c) {
        int8_t* bits = state.coefficientBit[s.component[c]];
        if (!dc && bits[0] < 0)
            return corrupt(Fault::BadScan);
        for (unsigned k = s.ss; k <= s.se; ++k) {
            // A first scan of a coefficient needs ah 0; later ones need ah equal to the al
            // recorded last. A DC scan with al 1 followed by one with ah 1 and al 0 passes, and a
            // third with ah 1 then fails.
            if (s.ah != (bits[k] < 0 ? 0 : bits[k]))
                return corrupt(Fault::BadScan);
            bits[k] = int8_t(s.al);
        }
    }
    return {};
}

tagOutcome CJpegSegmentParser::scanTables(tagEntropySnapshot& state) const {
    const tagJpegScan& s = state.scan;
    const bool progressive = state.frame.progressive;
    // A DC refinement scan (ah non-zero) uses no DC table, and a progressive DC scan uses no AC
    // table.
    const bool needsDc = !progressive || (s.ss == 0 && s.ah == 0);
    const bool needsAc = !progressive || s.ss > 0;
    for (unsigned c = 0; c < s.count; ++c) {
        const tagJpegFrame::tagComponent& k = state.frame.components[s.component[c]];
        if (!(state.quantTables >> k.quantTable & 1))
            return corrupt(Fault::MissingTable);
        if (needsDc) {
            if (s.dcTable[c] >= tagEntropySnapshot::kTables)
                return corrupt(Fault::MissingTable);
            const auto& table = state.dcTables[s.dcTable[c]];
            // DC symbols are bit counts of a difference, so a table holding a symbol above 15 is
            // refused.
            if (!table || !table->isComplete() || table->largestSymbol() > 15)
                return corrupt(Fault::MissingTable);
        }
        if (needsAc) {
            if (s.acTable[c] >= tagEntropySnapshot::kTables)
                return corrupt(Fault::MissingTable);
            const auto& table = state.acTables[s.acTable[c]];
            if (!table || !table->isComplete())
                return corrupt(Fault::MissingTable);
        }
    }
    return {};
}
