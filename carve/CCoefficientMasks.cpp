/*
 * Masks live in fixed chunks. A chunk is allocated on its first write, and copied before a write
 * while it is shared.
 */
#include "carve/CCoefficientMasks.h"

void CCoefficientMasks::reset(uint64_t blocks) {
    chunks.assign(size_t((blocks + kBlocksPerChunk - 1) / kBlocksPerChunk), nullptr);
}

void CCoefficientMasks::set(uint64_t block, uint64_t mask) {
    auto& chunk = chunks[size_t(block / kBlocksPerChunk)];
    // Another copy of the masks holds this chunk, so this holder writes into a private copy and
    // the other keeps its values.
    if (!chunk)
        chunk = std::make_shared<std::vector<uint64_t>>(kBlocksPerChunk, 0);
    else if (chunk.use_count() > 1)
        chunk = std::make_shared<std::vector<uint64_t>>(*chunk);
    (*chunk)[size_t(block % kBlocksPerChunk)] = mask;
}

size_t CCoefficientMasks::chunksHeld() const {
    size_t held = 0;
    for (const auto& chunk : chunks)
        held += chunk != nullptr;
    return held;
}
