#pragma once

#include "carve/CEntropyDecoder.h"
#include "carve/CPieceReader.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

// Tries joins of a photo's pieces with the entropy decoder, at the cost of
// the bytes each join adds: the decoder's state is kept at the offsets
// asked for (the cluster boundaries where a piece may end), and a join is
// decoded from the latest state kept whose bytes before it are the join's
// own (the same pieces), fed a buffer at a time and left at the first
// fault. The states kept belong to one photo (forget) and are at most
// kMaxKept (the oldest go first).
class CJoinTester {
public:
    static constexpr size_t kMaxKept = 64;

    struct tagOutcome {
        // Decodes to its end marker at the last byte given.
        bool decodes = false;
        // Where the data stops making sense (the MCU or marker segment at
        // fault; the length when it decodes or merely ends).
        uint64_t upTo = 0;
        // A verdict the entropy decoder does not give for the image (too
        // large, too much work, a coding it does not judge): to be decoded
        // another way.
        bool undecided = false;
    };

    CJoinTester(CPieceReader::Reader reader, uint32_t sectorSize,
                const std::atomic<bool>* cancel = nullptr);

    // Decodes the first length bytes of pieces, keeping the state at each
    // offset of keepAt (any order; the ones past length are not reached).
    // None when the volume cannot be read or the search is stopped.
    std::optional<tagOutcome> test(const std::vector<tagFilePiece>& pieces, uint64_t length,
                                   const std::vector<uint64_t>& keepAt = {});
    // Where a test of the first length bytes of pieces would begin: the
    // offset of the latest state kept on its way (0: none).
    uint64_t resumesAt(const std::vector<tagFilePiece>& pieces, uint64_t length) const {
        const tagKept* from = latestFor(pieces, length);
        return from ? from->at : 0;
    }
    // True when the state kept at offset at of pieces shows the data
    // stopped making sense before it (false when none is kept there).
    bool faultsBefore(const std::vector<tagFilePiece>& pieces, uint64_t at) const;
    // Forgets the states kept (a new photo).
    void forget() { kept.clear(); }

    // Bytes fed to the decoder so far, and tests made.
    uint64_t bytesFed() const { return fed; }
    uint64_t tests() const { return tested; }

private:
    struct tagKept {
        uint64_t at;
        std::vector<tagFilePiece> before; // the pieces of the first at bytes
        tagEntropySnapshot state;
        mutable uint64_t used; // for the oldest to go first
    };
    // The latest state kept whose bytes before it are pieces' own, up to
    // length; none: from the start.
    const tagKept* latestFor(const std::vector<tagFilePiece>& pieces, uint64_t length) const;
    const tagKept* find(const std::vector<tagFilePiece>& pieces, uint64_t at) const;
    void keep(const std::vector<tagFilePiece>& pieces, uint64_t at);
    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

    CPieceReader input;
    uint32_t sectorSize;
    const std::atomic<bool>* cancel;
    CEntropyDecoder decoder;
    std::vector<tagKept> kept;
    mutable uint64_t clock = 0;
    uint64_t fed = 0;
    uint64_t tested = 0;
};
