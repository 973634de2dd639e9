#pragma once

#include "carve/CEntropyBitReader.h"
#include "carve/tagEntropySnapshot.h"

#include <cstdint>

// Decodes one MCU of a scan's entropy-coded data, sequential or
// progressive, from a bit reader into the decoder's state: the DC
// predictions, the end-of-band run, a progressive image's coefficient
// masks. It checks what the data says against the coding rules (Huffman
// codes, coefficient counts, runs within their block and band, refinement
// symbols) and decodes no values beyond the DC predictions.
class CScanDecoder {
public:
    enum class Step { Done, NeedsMore, Fault };

    CScanDecoder(CEntropyBitReader& reader, tagEntropySnapshot& state)
        : reader(reader), state(state) {}

    // Decodes MCU state.mcu. On NeedsMore or Fault the DC predictions and
    // the end-of-band run may be changed (the caller puts back what it
    // kept); a block's mask changes only once the block is decoded whole.
    Step mcu();
    tagEntropyResult::Fault fault() const { return found; }

private:
    Step sequentialBlock(unsigned c);
    Step dcFirst(unsigned c);
    Step acFirst(unsigned c);
    Step acRefine(unsigned c);
    Step dcDifference(unsigned c, const CHuffmanTable& table);
    Step failed(tagEntropyResult::Fault fault);
    Step fromReader(CEntropyBitReader::Status status);
    uint64_t blockOf(unsigned c) const;

    CEntropyBitReader& reader;
    tagEntropySnapshot& state;
    tagEntropyResult::Fault found = tagEntropyResult::Fault::None;
};
