#pragma once

#include "carve/CByteBudget.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

// The bytes of a file as the sweep read them, kept so that checking the
// file does not read the volume again. They lie in blocks of kBlockBytes,
// each counted against a budget shared with the other files held, and
// given back when the bytes go. One thread appends while the file is
// followed; once it is handed on, the bytes are only read.
class CHeldBytes {
public:
    static constexpr size_t kBlockBytes = 256 * 1024;

    explicit CHeldBytes(CByteBudget& budget) : budget(budget) {}
    ~CHeldBytes();
    CHeldBytes(const CHeldBytes&) = delete;
    CHeldBytes& operator=(const CHeldBytes&) = delete;

    // Appends count bytes; false, with nothing appended, when the budget
    // has no room for the blocks they need.
    bool append(const unsigned char* bytes, size_t count);
    // Forgets the first count bytes (at most size()).
    void dropFront(uint64_t count);
    uint64_t size() const { return end - first; }
    // The bytes from offset (< size()) on that lie together: a pointer to
    // the first, and their count in together.
    const unsigned char* at(uint64_t offset, size_t& together) const;

private:
    CByteBudget& budget;
    std::deque<std::unique_ptr<unsigned char[]>> blocks;
    uint64_t first = 0; // where byte 0 lies in the first block
    uint64_t end = 0;   // where the bytes end, counted from the first block's start
};
