#pragma once

#include "carve/CBaseFile.h"

#include <cstdint>
#include <vector>

// A photo the duplicate filter knows as kept: length bytes in pieces, the
// hash of those bytes, and the note kept with it (its decoding's verdict).
struct tagKeptPhoto {
    uint64_t length = 0;
    uint64_t hash = 0;
    int note = 0;
    std::vector<tagFilePiece> pieces;
};

// What a carving mode carries over a checkpoint of the sweep, behind which
// every file found is decided: where the stream is taken up again (the
// first byte of the file being followed, when one is), the photos kept
// (for telling copies), the copies skipped, and the files still held.
struct tagCarveCheckpoint {
    bool following = false;
    uint64_t sector = 0; // the followed file's first byte: byte of sector
    uint32_t byte = 0;
    uint32_t duplicates = 0;
    std::vector<tagKeptPhoto> kept;
    // Photos found and not taken yet, and partial files kept for the end.
    std::vector<std::vector<tagFilePiece>> photos;
    std::vector<std::vector<tagFilePiece>> partials;
    // Taken up after the sweep's end: the volume's list of deleted files
    // was offered already.
    bool sweepDone = false;
};
