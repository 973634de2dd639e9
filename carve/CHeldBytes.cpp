/*
 * Holds a file's bytes in a deque of fixed blocks with a front offset, so bytes are appended at
 * the back and dropped at the front without moving the rest. Blocks are taken from the budget and
 * given back to it whole.
 */
#include "carve/CHeldBytes.h"

#include <algorithm>
#include <cstring>

CHeldBytes::~CHeldBytes() {
    budget.give(uint64_t(blocks.size()) * kBlockBytes);
}

bool CHeldBytes::append(const unsigned char* bytes, size_t count) {
    const uint64_t room = uint64_t(blocks.size()) * kBlockBytes - end;
    if (count > room) {
        // The blocks needed past the room left, rounded up: room 1000 and count 300000 need 2
        // blocks of 262144 bytes.
        const uint64_t more = (count - room + kBlockBytes - 1) / kBlockBytes;
        // The budget is taken before anything changes, so a failure leaves the held bytes as they
        // were.
        if (!budget.tryTake(more * kBlockBytes))
            return false;
        for (uint64_t k = 0; k < more; ++k)
            blocks.emplace_back(new unsigned char[kBlockBytes]);
    }
    while (count > 0) {
        const size_t within = size_t(end % kBlockBytes);
        const size_t n = std::min(count, kBlockBytes - within);
        std::memcpy(blocks[size_t(end / kBlockBytes)].get() + within, bytes, n);
        bytes += n;
        count -= n;
        end += n;
    }
    return true;
}

void CHeldBytes::dropFront(uint64_t count) {
    first += std::min(count, size());
    size_t gone = 0;
    // Whole blocks that now lie before first are freed, and both offsets are rebased on the new
    // first block.
    while (first >= kBlockBytes) {
        blocks.pop_front();
        first -= kBlockBytes;
        end -= kBlockBytes;
        ++gone;
    }
    budget.give(uint64_t(gone) * kBlockBytes);
}

const unsigned char* CHeldBytes::at(uint64_t offset, size_t& together) const {
    const uint64_t from = first + offset;
    const size_t within = size_t(from % kBlockBytes);
    together = size_t(std::min<uint64_t>(kBlockBytes - within, end - from));
    return blocks[size_t(from / kBlockBytes)].get() + within;
}
