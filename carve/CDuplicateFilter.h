#pragma once

#include "carve/CPieceReader.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// Tells a file whose bytes equal those of a file already kept in this scan.
// Files are told apart by length and a hash of their bytes, and a match of
// both is confirmed byte by byte, so that crafted bytes cannot make one
// photo hide another.
class CDuplicateFilter {
public:
    using Reader = CPieceReader::Reader;

    CDuplicateFilter(Reader reader, uint32_t sectorSize);
    // True when the file of length bytes at startSector equals one kept
    // before; otherwise it is kept. A file that cannot be read is kept.
    bool isDuplicate(uint64_t startSector, uint64_t length);
    // The same for the file made of the first length bytes of pieces.
    bool isDuplicate(const std::vector<tagFilePiece>& pieces, uint64_t length);

    // The same in steps, so that a file is known as a copy before the work
    // of proving it (decoding) is done: its hash (false when it cannot be
    // read), whether a file kept before has its bytes (then that file's
    // note), and keeping it with a note. copy, when given, receives the
    // bytes hashed (all length of them only when the hash succeeds).
    // held, when given, holds the first bytes of pieces: they are not read.
    bool hash(const std::vector<tagFilePiece>& pieces, uint64_t length, uint64_t& value,
              std::vector<unsigned char>* copy = nullptr, const CHeldBytes* held = nullptr);
    std::optional<int> keptBefore(const std::vector<tagFilePiece>& pieces, uint64_t length,
                                  uint64_t value, const CHeldBytes* held = nullptr);
    void keep(const std::vector<tagFilePiece>& pieces, uint64_t length, uint64_t value,
              int note = 0);

    // Every file kept, in a fixed order (by length and hash, then as kept),
    // with its hash and note.
    template <typename F> void forEachKept(F&& visit) const {
        for (const auto& [key, files] : kept)
            for (const tagKept& file : files)
                visit(file.pieces, key.first, key.second, file.note);
    }

private:
    bool sameBytes(const std::vector<tagFilePiece>& a, const std::vector<tagFilePiece>& b,
                   uint64_t length, const CHeldBytes* heldB = nullptr);

    CPieceReader first;
    CPieceReader second;
    struct tagKept {
        std::vector<tagFilePiece> pieces;
        int note;
    };
    // (length, hash) -> the files kept
    std::map<std::pair<uint64_t, uint64_t>, std::vector<tagKept>> kept;
};
