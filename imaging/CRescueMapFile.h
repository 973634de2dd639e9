#pragma once

#include "imaging/CRescueMap.h"

#include <string>

// A rescue map on disk, in GNU ddrescue's mapfile format, so that ddrescue
// and ddrescueview read and continue a copy begun here, and a copy begun by
// ddrescue goes on here:
//
//   # comment lines (ignored when read)
//   0x00120000     ?               1          <- current_pos  current_status  [current_pass]
//   0x00000000  0x00120000  +                 <- pos  size  status, one line per block
//   0x00120000  0x7FEE0000  ?
//
// Numbers are hexadecimal with 0x (as written) or decimal; blocks follow each
// other from 0 without gaps. A mapfile is read as hostile input: bounded in
// size and in blocks, every number and character checked.
class CRescueMapFile {
public:
    static constexpr const char* kExtension = ".map";
    // A mapfile longer than this, or with more blocks, is refused.
    static constexpr uint64_t kMaxFileBytes = 64ull << 20;
    static constexpr uint64_t kMaxBlocks = 1u << 20;

    // Parses mapfile text; false with why (naming the line) when it is not one.
    static bool parse(const std::string& text, CRescueMap& map, std::string& error);
    // The text of map, with comment lines naming the program and times.
    static std::string format(const CRescueMap& map, const std::string& program,
                              const std::string& startTime);

    // Reads name in the open folder folderFd. Missing: false with error ""
    static bool load(int folderFd, const std::string& name, CRescueMap& map, std::string& error);
    // Replaces name in the open folder with text, whole or not at all: written
    // under a new temporary name, flushed, renamed over it, the folder flushed.
    static bool save(int folderFd, const std::string& name, const std::string& text,
                     std::string& error);
    // The time now as the mapfile's comments give it ("2026-12-13 13:05:00").
    static std::string timeText();
};
