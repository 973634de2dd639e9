/*
 * Checks one MCU of JPEG entropy-coded data by walking its Huffman symbols. Depending on the scan,
 * mcu takes sequential blocks, progressive DC first passes, DC refinement bits, or one AC band
 * pass over a single component. Every reader status passes through fromReader, and failed records
 * the fault for fault(). Only the DC predictions are computed; AC values are read and dropped.
 * Progressive AC passes track each block's nonzero coefficients in state.masks and the end-of-band
 * run in state.eobRun.
 */
#include "carve/CScanDecoder.h"

#include <bit>

namespace {

using Fault = tagEntropyResult::Fault;

// A DC value no 8-bit image holds: the DCT of 8-bit samples keeps its DC
// term within 11 bits.
constexpr int32_t kLargestDc = 2047;

// Sign extension: a value below 2^(size-1) is negative. For example, size 3 and bits 2 give 2-8+1
// = -5, while bits 5 stay 5. size must be at least 1, since callers stop on 0.
int32_t extend(uint32_t bits, unsigned size) {
    return bits < (1u << (size - 1)) ? int32_t(bits) - int32_t(1u << size) + 1 : int32_t(bits);
}

} // namespace

CScanDecoder::Step CScanDecoder::failed(Fault fault) {
    found = fault;
    return Step::Fault;
}

// ExtraData, and any status not listed, falls out of the switch into the ExtraData fault.
CScanDecoder::Step CScanDecoder::fromReader(CEntropyBitReader::Status status) {
    switch (status) {
    case CEntropyBitReader::Status::Ok:
        return Step::Done;
    case CEntropyBitReader::Status::NeedsMore:
        return Step::NeedsMore;
    case CEntropyBitReader::Status::HitMarker:
        return failed(Fault::HitMarker);
    case CEntropyBitReader::Status::BadCode:
        return failed(Fault::BadCode);
    case CEntropyBitReader::Status::ExtraData:
        break;
    }
    return failed(Fault::ExtraData);
}

// An AC scan is coded for one component only, so state.mcu counts that component's blocks from its
// firstBlock.
uint64_t CScanDecoder::blockOf(unsigned c) const {
    return state.frame.components[state.scan.component[c]].firstBlock + state.mcu;
}

CScanDecoder::Step CScanDecoder::mcu() {
    const tagJpegScan& scan = state.scan;
    const tagJpegFrame& frame = state.frame;
    // A spectral band starting past DC is a single-component AC pass: first pass when ah is 0,
    // refinement otherwise.
    if (scan.ss > 0)
        return scan.ah == 0 ? acFirst(0) : acRefine(0);
    for (unsigned c = 0; c < scan.count; ++c) {
        const tagJpegFrame::tagComponent& component = frame.components[scan.component[c]];
        // A non-interleaved scan has one block per MCU. An interleaved one has h times v blocks of
        // each component.
        const unsigned blocks = scan.count == 1 ? 1 : unsigned(component.h) * component.v;
        for (unsigned b = 0; b < blocks; ++b) {
            Step step = Step::Done;
            if (!frame.progressive) {
                step = sequentialBlock(c);
            } else if (scan.ah == 0) {
                step = dcFirst(c);
            } else {
                // A DC refinement pass carries one bit per block, which is read and dropped.
                uint32_t bit = 0;
                step = fromReader(reader.read(1, bit));
            }
            if (step != Step::Done)
                return step;
        }
    }
    return Step::Done;
}

CScanDecoder::Step CScanDecoder::dcDifference(unsigned c, const CHuffmanTable& table) {
    unsigned size = 0;
    Step step = fromReader(reader.decode(table, size));
    // Size 0 means a zero difference, so the prediction stays as it was.
    if (step != Step::Done || size == 0)
        return step;
    uint32_t bits = 0;
    step = fromReader(reader.read(size, bits));
    if (step != Step::Done)
        return step;
    // The new prediction must stay within ±kLargestDc, or the block is refused.
    const int32_t value = state.dc[c] + extend(bits, size);
    if (value > kLargestDc || value < -kLargestDc)
        return failed(Fault::DcOutOfRange);
    state.dc[c] = value;
    return Step::Done;
}

CScanDecoder::Step CScanDecoder::sequentialBlock(unsigned c) {
    Step step = dcDifference(c, *state.dcTables[state.scan.dcTable[c]]);
    if (step != Step::Done)
        return step;
    const CHuffmanTable& table = *state.acTables[state.scan.acTable[c]];
    for (unsigned k = 1; k < 64;) {
        unsigned symbol = 0;
        step = fromReader(reader.decode(table, symbol));
        if (step != Step::Done)
            return step;
        // The high nibble is the zero run and the low nibble the coefficient's bit size.
        const unsigned run = symbol >> 4;
        const unsigned size = symbol & 15;
        if (size != 0) {
            // For example, k 60 with run 5 reaches 65 > 63, which is a RunPastEnd fault.
            k += run;
            if (k > 63)
                return failed(Fault::RunPastEnd);
            uint32_t bits = 0;
            step = fromReader(reader.read(size, bits));
            if (step != Step::Done)
                return step;
            ++k;
        } else if (run == 15) {
            // k may reach exactly 64 here, which ends the loop without an end-of-block symbol.
            k += 16; // sixteen zeros
            if (k > 64)
                return failed(Fault::RunPastEnd);
        } else if (run == 0) {
            break; // end of block
        } else {
            // A zero size with a run from 1 to 14 is no valid sequential symbol.
            return failed(Fault::BadSymbol);
        }
    }
    return Step::Done;
}

CScanDecoder::Step CScanDecoder::dcFirst(unsigned c) {
    return dcDifference(c, *state.dcTables[state.scan.dcTable[c]]);
}

CScanDecoder::Step CScanDecoder::acFirst(unsigned c) {
    // A block inside an end-of-band run has no data of its own, so its mask is unchanged.
    if (state.eobRun > 0) {
        --state.eobRun;
        return Step::Done;
    }
    const tagJpegScan& scan = state.scan;
    const CHuffmanTable& table = *state.acTables[scan.acTable[c]];
    const uint64_t block = blockOf(c);
    const uint64_t before = state.masks.get(block);
    uint64_t mask = before;
    for (unsigned k = scan.ss; k <= scan.se; ++k) {
        unsigned symbol = 0;
        Step step = fromReader(reader.decode(table, symbol));
        if (step != Step::Done)
            return step;
        const unsigned run = symbol >> 4;
        const unsigned size = symbol & 15;
        if (size != 0) {
            k += run;
            if (k > scan.se)
                return failed(Fault::RunPastEnd);
            uint32_t bits = 0;
            step = fromReader(reader.read(size, bits));
            if (step != Step::Done)
                return step;
            // The mask bit records the coefficient position that has become nonzero.
            mask |= uint64_t(1) << k;
        } else if (run == 15) {
            k += 15; // sixteen zeros with the loop's step
            if (k > scan.se)
                return failed(Fault::RunPastEnd);
        } else {
            // An end-of-band run of 2^run blocks and more, this one first.
            uint32_t extra = 0;
            step = fromReader(reader.read(run, extra));
            if (step != Step::Done)
                return step;
            // For example, run 2 with extra 1 gives 4+1 = 5 blocks, this one first, so 4 remain
            // afterwards.
            state.eobRun = (1u << run) + extra - 1;
            break;
        }
    }
    if (mask != before)
        state.masks.set(block, mask);
    return Step::Done;
}

CScanDecoder::Step CScanDecoder::acRefine(unsigned c) {
    const tagJpegScan& scan = state.scan;
    const CHuffmanTable& table = *state.acTables[scan.acTable[c]];
    const uint64_t block = blockOf(c);
    const uint64_t before = state.masks.get(block);
    uint64_t mask = before;
    unsigned k = scan.ss;
    // A block inside an end-of-band run decodes no symbols and goes straight to the band tail,
    // from ss.
    if (state.eobRun == 0) {
        for (; k <= scan.se; ++k) {
            unsigned symbol = 0;
            Step step = fromReader(reader.decode(table, symbol));
            if (step != Step::Done)
                return step;
            unsigned run = symbol >> 4;
            const unsigned size = symbol & 15;
            if (size != 0) {
                // A coefficient newly nonzero: always of size 1, its sign.
                if (size != 1)
                    return failed(Fault::BadSymbol);
                uint32_t sign = 0;
                step = fromReader(reader.read(1, sign));
                if (step != Step::Done)
                    return step;
            } else if (run != 15) {
                uint32_t extra = 0;
                step = fromReader(reader.read(run, extra));
                if (step != Step::Done)
                    return step;
                // No subtraction is made here: the decrement after the tail counts this block, and
                // the tail starts at the current k.
                state.eobRun = (1u << run) + extra; // this block included
                break;
            }
            // Over the coefficients already nonzero (a correction bit each)
            // and run zero ones, to the zero one the symbol is about.
            bool reached = false;
            // A ZRL symbol (run 15, size 0) passes 15 zero coefficients and stops at the
            // sixteenth. No mask bit is set for it, and the outer loop's step moves past it.
            for (; k <= scan.se; ++k) {
                if (mask >> k & 1) {
                    uint32_t correction = 0;
                    step = fromReader(reader.read(1, correction));
                    if (step != Step::Done)
                        return step;
                } else if (run == 0) {
                    reached = true;
                    break;
                } else {
                    --run;
                }
            }
            // Running out of band before reaching the target coefficient breaks the coding rules.
            if (!reached)
                return failed(Fault::RunPastEnd);
            if (size != 0)
                mask |= uint64_t(1) << k;
        }
    }
    if (state.eobRun > 0) {
        // The rest of the band: a correction bit for each nonzero one.
        if (k <= scan.se) {
            // Bits k through se. For example, se 5 and k 2 give (~0>>58) & (~0<<2), which is bits
            // 2 to 5.
            const uint64_t band = (~uint64_t(0) >> (63 - scan.se)) & (~uint64_t(0) << k);
            // One correction bit per coefficient already nonzero in the tail, read at most 16 at a
            // time.
            for (unsigned left = unsigned(std::popcount(mask & band)); left > 0;) {
                const unsigned n = left < 16 ? left : 16;
                uint32_t bits = 0;
                Step step = fromReader(reader.read(n, bits));
                if (step != Step::Done)
                    return step;
                left -= n;
            }
        }
        --state.eobRun;
    }
    // The mask is written only here, after the whole block decodes, so an early return leaves it
    // unchanged.
    if (mask != before)
        state.masks.set(block, mask);
    return Step::Done;
}
