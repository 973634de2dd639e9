#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Which AC coefficients of every block of a progressive image are nonzero
// so far (bit k for coefficient k): what a refinement scan needs to know to
// read its correction bits. Eight bytes a block, held in chunks shared
// copy-on-write: a copy of the masks (a decoder's snapshot) costs a pointer
// a chunk, and a chunk is copied only when one holder changes it while
// another still holds it. Chunks never written stay unallocated (all zero).
class CCoefficientMasks {
public:
    static constexpr size_t kBlocksPerChunk = 2048; // 16 KiB

    // All masks zero for blocks blocks.
    void reset(uint64_t blocks);
    uint64_t get(uint64_t block) const {
        const auto& chunk = chunks[size_t(block / kBlocksPerChunk)];
        return chunk ? (*chunk)[size_t(block % kBlocksPerChunk)] : 0;
    }
    void set(uint64_t block, uint64_t mask);
    // Chunks allocated, for the tests of the sharing.
    size_t chunksHeld() const;

private:
    std::vector<std::shared_ptr<std::vector<uint64_t>>> chunks;
};
