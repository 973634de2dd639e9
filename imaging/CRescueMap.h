#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Which bytes of a source a copy has read, as GNU ddrescue keeps it in its
// mapfile: the source split into blocks, each with a status, and where the
// copy stands. The blocks cover [0, size()) in order, without gaps, and no
// two neighbours share a status.
class CRescueMap {
public:
    // A block's status, by the character the mapfile gives it.
    enum class Status : char {
        NonTried = '?',   // not read yet
        NonTrimmed = '*', // a large read failed over it; its edges not tried one sector each
        NonScraped = '/', // its edges trimmed; the inside not tried one sector each
        BadSector = '-',  // read one sector at a time, and failed
        Finished = '+',   // read and written into the image
    };
    // The phase the copy is in (the mapfile's current_status).
    enum class Phase : char {
        Copying = '?',
        Trimming = '*',
        Scraping = '/',
        Retrying = '-',
        Finished = '+',
    };

    struct tagBlock {
        uint64_t pos = 0;
        uint64_t size = 0;
        Status status = Status::NonTried;
        uint64_t end() const { return pos + size; }
    };

    // A map of size bytes, none of them tried.
    explicit CRescueMap(uint64_t size = 0);

    uint64_t size() const { return total; }
    const std::vector<tagBlock>& blocks() const { return list; }

    // Marks [pos, pos + length) (clipped to the map) with status.
    void mark(uint64_t pos, uint64_t length, Status status);
    // The status of the byte at pos (Finished past the end).
    Status statusAt(uint64_t pos) const;
    // The first block with status that ends after from; nullptr when none.
    const tagBlock* nextBlock(uint64_t from, Status status) const;
    // The last block with status that begins before end; nullptr when none.
    const tagBlock* previousBlock(uint64_t end, Status status) const;
    // Bytes with status.
    uint64_t bytesWith(Status status) const;
    // Number of blocks with status (the "areas" of a progress line).
    uint64_t blocksWith(Status status) const;
    // Extends a map shorter than the source with untried bytes; a map that
    // covers more than newSize is left as is (false).
    bool extendTo(uint64_t newSize);
    // Takes blocks that follow each other from 0 without gaps (as a mapfile
    // checked them), neighbours of one status merged.
    void assign(const std::vector<tagBlock>& blocks);

    uint64_t currentPos = 0;
    Phase phase = Phase::Copying;
    uint32_t pass = 1;

private:
    uint64_t total = 0;
    std::vector<tagBlock> list;
};
