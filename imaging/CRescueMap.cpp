/*
 * Keeps the map as a sorted vector of blocks. mark() rewrites only the blocks a range touches and
 * merges the result with its neighbours, and the lookups binary-search on block ends or starts.
 */
#include "imaging/CRescueMap.h"

#include <algorithm>

CRescueMap::CRescueMap(uint64_t size) : total(size) {
    if (size)
        list.push_back({0, size, Status::NonTried});
}

void CRescueMap::mark(uint64_t pos, uint64_t length, Status status) {
    if (pos >= total || length == 0)
        return;
    // Clipping length first keeps pos + length from overflowing: with total 1000, pos 900 and
    // length 500, end is 1000.
    const uint64_t end = std::min(total, pos + std::min(length, total - pos));
    // The blocks that lie wholly before and after the range stay; the ones it
    // touches are cut at its edges.
    auto first = std::upper_bound(list.begin(), list.end(), pos,
                                  [](uint64_t p, const tagBlock& b) { return p < b.end(); });
    auto last = std::lower_bound(list.begin(), list.end(), end,
                                 [](const tagBlock& b, uint64_t e) { return b.pos < e; });
    std::vector<tagBlock> middle;
    if (first != list.end() && first->pos < pos)
        middle.push_back({first->pos, pos - first->pos, first->status});
    middle.push_back({pos, end - pos, status});
    if (last != list.begin()) {
        const tagBlock& tail = *(last - 1);
        if (tail.end() > end)
            middle.push_back({end, tail.end() - end, tail.status});
    }
    // Merged with the neighbours of the same status.
    if (first != list.begin() && (first - 1)->status == middle.front().status) {
        --first;
        middle.front().size += middle.front().pos - first->pos;
        middle.front().pos = first->pos;
    }
    if (last != list.end() && last->status == middle.back().status) {
        middle.back().size += last->size;
        ++last;
    }
    std::vector<tagBlock> merged;
    // The head or tail piece may share the new status, so middle is merged again to keep
    // neighbours distinct.
    for (const tagBlock& b : middle) {
        if (!merged.empty() && merged.back().status == b.status)
            merged.back().size += b.size;
        else
            merged.push_back(b);
    }
    const auto at = list.erase(first, last);
    list.insert(at, merged.begin(), merged.end());
}

CRescueMap::Status CRescueMap::statusAt(uint64_t pos) const {
    auto it = std::upper_bound(list.begin(), list.end(), pos,
                               [](uint64_t p, const tagBlock& b) { return p < b.end(); });
    // Only a pos at or past the end finds no block.
    return it == list.end() ? Status::Finished : it->status;
}

const CRescueMap::tagBlock* CRescueMap::nextBlock(uint64_t from, Status status) const {
    // The search starts at the block holding from, so the block returned may begin before from.
    auto it = std::upper_bound(list.begin(), list.end(), from,
                               [](uint64_t p, const tagBlock& b) { return p < b.end(); });
    for (; it != list.end(); ++it)
        if (it->status == status)
            return &*it;
    return nullptr;
}

const CRescueMap::tagBlock* CRescueMap::previousBlock(uint64_t end, Status status) const {
    // Blocks starting before end are walked backwards; the one returned may reach past end.
    auto it = std::lower_bound(list.begin(), list.end(), end,
                               [](const tagBlock& b, uint64_t e) { return b.pos < e; });
    while (it != list.begin()) {
        --it;
        if (it->status == status)
            return &*it;
    }
    return nullptr;
}

uint64_t CRescueMap::bytesWith(Status status) const {
    uint64_t bytes = 0;
    for (const tagBlock& b : list)
        if (b.status == status)
            bytes += b.size;
    return bytes;
}

uint64_t CRescueMap::blocksWith(Status status) const {
    uint64_t count = 0;
    for (const tagBlock& b : list)
        if (b.status == status)
            ++count;
    return count;
}

bool CRescueMap::extendTo(uint64_t newSize) {
    if (newSize < total)
        return false;
    if (newSize > total) {
        const uint64_t old = total;
        total = newSize;
        // Growth joins a trailing NonTried block instead of adding a second one next to it.
        if (!list.empty() && list.back().status == Status::NonTried)
            list.back().size += newSize - old;
        else
            list.push_back({old, newSize - old, Status::NonTried});
    }
    return true;
}

void CRescueMap::assign(const std::vector<tagBlock>& blocks) {
    list.clear();
    total = 0;
    // Positions are rebuilt from the sizes alone, so each given block's pos is not read.
    for (const tagBlock& b : blocks) {
        if (!list.empty() && list.back().status == b.status)
            list.back().size += b.size;
        else
            list.push_back({total, b.size, b.status});
        total += b.size;
    }
}
