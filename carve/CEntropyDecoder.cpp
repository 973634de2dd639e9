/*
 * Drives a JPEG stream through three phases kept in the snapshot: Start checks SOI, Markers parses
 * or passes over segments, and Scan decodes MCUs through CScanDecoder and CEntropyBitReader. feed
 * joins the bytes held from the last feed with the new ones into one window and runs the phase
 * steps until one stops. What lies past the last boundary reached is held again, with its stream
 * offset, for the next feed. A fault ends the stream through finish, which records the verdict,
 * fault and offset and frees the held bytes.
 */
#include "carve/CEntropyDecoder.h"

#include "carve/CJpegMarkers.h"
#include "carve/CScanDecoder.h"

#include <algorithm>

namespace {

using Verdict = tagEntropyResult::Verdict;
using Fault = tagEntropyResult::Fault;
using Phase = tagEntropySnapshot::Phase;

// An aliasing shared_ptr with an empty owner points at the static table and never deletes it, so
// snapshots hold it like a table a file defines.
std::shared_ptr<const CHuffmanTable> standardTable(bool dc, bool chroma) {
    // The tables are static: shared without being owned.
    return std::shared_ptr<const CHuffmanTable>(std::shared_ptr<const CHuffmanTable>(),
                                                &CHuffmanTable::standard(dc, chroma));
}

// Markers of segments the decoder passes over by their length.
bool isPassedOver(unsigned code) {
    return tagJpegMarker::isApp(code) || code == tagJpegMarker::kCom ||
           code == tagJpegMarker::kDnl || code == tagJpegMarker::kDac;
}

} // namespace

CEntropyDecoder::CEntropyDecoder(const tagEntropyLimits& limits) : limits(limits), parser(limits) {
    reset();
}

void CEntropyDecoder::reset() {
    state = tagEntropySnapshot{};
    // Tables 0 and 1 are the standard's until a file defines its own.
    for (unsigned t = 0; t < 2; ++t) {
        state.dcTables[t] = standardTable(true, t == 1);
        state.acTables[t] = standardTable(false, t == 1);
    }
}

tagEntropyResult CEntropyDecoder::decode(CByteView bytes, const tagEntropyLimits& limits) {
    // A fresh decoder runs each call and gets a single feed, so the result is NeedsMore when the
    // bytes stop before EOI.
    CEntropyDecoder decoder(limits);
    return decoder.feed(bytes);
}

void CEntropyDecoder::finish(Verdict verdict, Fault fault, uint64_t offset) {
    state.phase = Phase::Done;
    state.result.verdict = verdict;
    state.result.fault = fault;
    state.result.offset = offset;
    // Once a verdict is set the held bytes are no longer needed, and shrink_to_fit asks for their
    // memory back as well.
    state.carry.clear();
    state.carry.shrink_to_fit();
}

bool CEntropyDecoder::apply(const CJpegSegmentParser::tagOutcome& outcome, uint64_t offset) {
    if (outcome.good())
        return true;
    finish(outcome.verdict, outcome.fault, offset);
    return false;
}

const tagEntropyResult& CEntropyDecoder::feed(CByteView bytes) {
    // Once the phase is Done, the verdict stands and new bytes are ignored.
    if (state.phase == Phase::Done)
        return state.result;
    CByteView window = bytes;
    if (!state.carry.empty()) {
        // joined is a member, so its storage is reused across feeds; the carried bytes come first
        // because they precede the new ones in the stream.
        joined.assign(state.carry.begin(), state.carry.end());
        joined.insert(joined.end(), bytes.data(), bytes.data() + bytes.size());
        window = CByteView::of(joined);
    }
    // carryAt is the stream offset where the last feed stopped, so with nothing carried it is also
    // the offset of the first new byte.
    windowAt = state.carryAt;
    size_t pos = 0;
    bool going = true;
    while (going) {
        switch (state.phase) {
        case Phase::Start:
            going = start(window, pos);
            break;
        case Phase::Markers:
            going = markers(window, pos);
            break;
        case Phase::Scan:
            going = scanData(window, pos);
            break;
        case Phase::Done:
            going = false;
            break;
        }
    }
    if (state.phase == Phase::Done)
        return state.result;
    if (state.phase == Phase::Scan)
        state.result.mcu = state.mcu;
    // Keeps the bytes past the boundary reached for the next feed.
    if (window.size() - pos > kMaxCarry) {
        // More than kMaxCarry bytes left over means no boundary was reached within them, and such
        // data is not taken as an image.
        finish(Verdict::Corrupt, Fault::ExtraData, windowAt + pos);
        return state.result;
    }
    const CByteView rest = window.from(pos);
    state.carry.assign(rest.data(), rest.data() + rest.size());
    state.carryAt = windowAt + pos;
    // In a scan the offset is exact to the bit's byte: bits taken from earlier bytes are still
    // held in state.bits, so the next bit may come from a byte before carryAt.
    state.result.offset =
        state.phase == Phase::Scan ? state.bits.nextBitAt(state.carryAt) : state.carryAt;
    return state.result;
}

bool CEntropyDecoder::start(CByteView window, size_t& pos) {
    // Waits for both SOI bytes, so a first feed of a single byte is held rather than judged.
    if (!window.has(pos, 2))
        return false;
    if (window.u8(pos) != tagJpegMarker::kPrefix || window.u8(pos + 1) != tagJpegMarker::kSoi) {
        finish(Verdict::Corrupt, Fault::NotJpeg, windowAt + pos);
        return false;
    }
    pos += 2;
    state.phase = Phase::Markers;
    return true;
}

bool CEntropyDecoder::markers(CByteView window, size_t& pos) {
    // skipLeft carries the payload of a passed-over segment across feeds, so that payload never
    // has to fit in one window.
    if (state.skipLeft > 0) {
        const size_t passed = size_t(std::min<uint64_t>(state.skipLeft, window.size() - pos));
        pos += passed;
        state.skipLeft -= passed;
        if (state.skipLeft > 0)
            return false;
    }
    if (!window.has(pos, 1))
        return false;
    // Between segments only a marker may stand.
    if (window.u8(pos) != tagJpegMarker::kPrefix) {
        finish(Verdict::Corrupt, Fault::ExtraData, windowAt + pos);
        return false;
    }
    // FF bytes before a marker are fill.
    while (window.has(pos + 1, 1) && window.u8(pos + 1) == tagJpegMarker::kPrefix)
        ++pos;
    if (!window.has(pos, 2))
        return false;
    const unsigned code = window.u8(pos + 1);
    const uint64_t at = windowAt + pos;
    if (code == tagJpegMarker::kStuffed) {
        finish(Verdict::Corrupt, Fault::ExtraData, at);
        return false;
    }
    if (code == tagJpegMarker::kEoi) {
        // One bit per frame component, so 3 components give 7. A sequential image must have coded
        // each component in its scans, while a progressive one needs only one scan.
        const uint8_t every = uint8_t((1u << state.frame.count) - 1);
        if (state.scans == 0 || (!state.frame.progressive && state.componentsCoded != every))
            finish(Verdict::Corrupt, Fault::NoImage, at);
        else
            finish(Verdict::Complete, Fault::None, at + 2);
        return false;
    }
    if (tagJpegMarker::isRestart(code) || code == tagJpegMarker::kTem) {
        pos += 2; // markers without a segment, out of place but harmless
        return true;
    }
    const bool parsed = tagJpegMarker::isFrame(code) || code == tagJpegMarker::kDht ||
                        code == tagJpegMarker::kDqt || code == tagJpegMarker::kDri ||
                        code == tagJpegMarker::kSos;
    if (!parsed && !isPassedOver(code)) {
        finish(Verdict::Corrupt, Fault::BadSegment, at);
        return false;
    }
    // Waits until the marker and its two length bytes are both in the window.
    if (!window.has(pos, 4))
        return false;
    const uint32_t length = tagJpegMarker::readBE16(window.sub(pos + 2, 2).data());
    if (!parsed) {
        // A length under 2 passes over nothing (as libjpeg does).
        pos += 4;
        // For example, a COM of length 10 passes over 8 payload bytes after the four bytes of
        // marker and length.
        state.skipLeft = length < 2 ? 0 : length - 2;
        return true;
    }
    if (length < 2) {
        finish(Verdict::Corrupt, Fault::BadSegment, at);
        return false;
    }
    // A parsed segment is read only once all of it lies in the window; at most 64 KiB plus its
    // marker, so it fits within kMaxCarry while it waits.
    if (!window.has(pos, 2 + size_t(length)))
        return false;
    const CByteView payload = window.sub(pos + 4, length - 2);
    CJpegSegmentParser::tagOutcome outcome;
    if (tagJpegMarker::isFrame(code))
        outcome = parser.frame(code, payload, state);
    else if (code == tagJpegMarker::kDht)
        outcome = parser.huffmanTables(payload, state);
    else if (code == tagJpegMarker::kDqt)
        outcome = parser.quantTables(payload, state);
    else if (code == tagJpegMarker::kDri)
        outcome = parser.restartInterval(payload, state);
    else
        outcome = parser.scan(payload, state);
    // A parser fault is placed at the offset of the segment's marker.
    if (!apply(outcome, at))
        return false;
    pos += 2 + size_t(length);
    if (code == tagJpegMarker::kSos) {
        state.phase = Phase::Scan;
        state.result.scan = state.scans - 1;
        state.result.mcu = 0;
    }
    return true;
}

bool CEntropyDecoder::scanData(CByteView window, size_t& pos) {
    // The reader starts with the bits taken but unused at the last boundary, so a resumed scan
    // goes on in the middle of a byte.
    CEntropyBitReader reader(window, windowAt, pos, state.bits);
    const tagJpegScan& scan = state.scan;
    // A fault is told at the MCU it is found in, and where that MCU begins.
    uint64_t mcuAt = reader.nextBitAt();
    auto fail = [&](Fault fault) {
        state.result.mcu = state.mcu;
        finish(Verdict::Corrupt, fault, mcuAt);
        return false;
    };
    for (;;) {
        mcuAt = reader.nextBitAt();
        // mcu counts the MCUs done, so equalling mcus means the scan's last MCU is decoded.
        const bool last = state.mcu == scan.mcus;
        if (last || (scan.restartInterval != 0 && state.untilRestart == 0)) {
            // The end of the scan or of a restart interval: no end-of-band
            // run left, then a marker (the next restart marker in order).
            if (state.eobRun > 0)
                return fail(Fault::RunPastEnd);
            unsigned code = 0;
            const CEntropyBitReader::Status status = reader.toMarker(code);
            // With too few bytes to see the marker, pos and state.bits stay at the last boundary,
            // and the next feed tries again from there.
            if (status == CEntropyBitReader::Status::NeedsMore)
                return false;
            if (status != CEntropyBitReader::Status::Ok)
                return fail(last ? Fault::DataAfterScan : Fault::ExtraData);
            if (last) {
                state.result.mcu = state.mcu;
                pos = reader.position();
                // pos is left at the marker's FF and the padding bits are dropped, so the Markers
                // phase reads the marker that ends the scan.
                state.bits = {};
                state.phase = Phase::Markers;
                return true;
            }
            // Restart markers cycle from RST0 to RST7, and nextRestart wraps with & 7 to match.
            if (code != unsigned(tagJpegMarker::kRst0 + state.nextRestart))
                return fail(Fault::BadRestart);
            reader.skipMarker();
            state.nextRestart = (state.nextRestart + 1) & 7;
            state.untilRestart = scan.restartInterval;
            // Each restart interval starts its DC predictions from zero, as the JPEG standard
            // requires.
            std::fill(std::begin(state.dc), std::end(state.dc), 0);
            pos = reader.position();
            state.bits = {};
            mcuAt = reader.nextBitAt();
        }
        // Blocks of an end-of-band run in a first AC scan hold nothing to
        // read: passed over together.
        if (scan.ss > 0 && scan.ah == 0 && state.eobRun > 0) {
            // For example, a run of 10 with 4 MCUs left in the interval passes 4; the 6 left then
            // meet the restart check and fail as RunPastEnd. Refinement scans (ah nonzero) still
            // read correction bits inside a run, so they are not passed over here.
            uint64_t n = std::min<uint64_t>(state.eobRun, scan.mcus - state.mcu);
            if (scan.restartInterval != 0)
                n = std::min<uint64_t>(n, state.untilRestart);
            state.eobRun -= uint32_t(n);
            state.mcu += n;
            if (scan.restartInterval != 0)
                state.untilRestart -= uint32_t(n);
            continue;
        }
        // Decodes an MCU; without the bytes for all of it, back to its start.
        int32_t dc[tagJpegScan::kMaxComponents];
        // CScanDecoder changes the DC predictions and end-of-band run in state as it goes. These
        // copies let NeedsMore put them back, and pos and state.bits move only on success, so the
        // MCU is decoded again whole once more bytes come.
        std::copy(std::begin(state.dc), std::end(state.dc), dc);
        const uint32_t eobRun = state.eobRun;
        CScanDecoder decoder(reader, state);
        const CScanDecoder::Step step = decoder.mcu();
        if (step == CScanDecoder::Step::Fault)
            return fail(decoder.fault());
        if (step == CScanDecoder::Step::NeedsMore) {
            std::copy(std::begin(dc), std::end(dc), state.dc);
            state.eobRun = eobRun;
            return false;
        }
        ++state.mcu;
        if (scan.restartInterval != 0)
            --state.untilRestart;
        // Commits the boundary, so a later feed resumes from here.
        pos = reader.position();
        state.bits = reader.bits();
    }
}
