#pragma once

#include <cstdint>

// An object a JPEG file's own metadata places behind its primary image (an
// MPF image, a maker-note preview, a Motion Photo's video), by its bytes in
// the file, and what it must look like to be taken as part of the file.
struct tagTrailingObject {
    enum class Kind : uint8_t {
        Jpeg, // begins FF D8 FF and ends FF D9
        Mp4,  // ISO media boxes from an ftyp box on, ending exactly at its end
    };
    Kind kind = Kind::Jpeg;
    uint64_t start = 0; // file offset of its first byte
    uint64_t length = 0;
    uint64_t end() const { return start + length; }
};
