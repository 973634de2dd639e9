#pragma once

#include "carve/tagTrailingObject.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Checks, as the bytes behind a primary image go by in order, that each
// object the file's metadata placed there looks like what it claims: a JPEG
// begins FF D8 FF and ends FF D9; an MP4 is a chain of ISO media boxes,
// the first an ftyp box, that ends exactly at the object's end. An object
// that does not is given up, the others stand.
class CTrailerCheck {
public:
    // At most this many objects are checked; further ones are passed over.
    static constexpr size_t kMaxObjects = 64;
    // An MP4 of more top-level boxes than this is given up.
    static constexpr uint32_t kMaxBoxes = 256;

    void add(const tagTrailingObject& object);
    bool empty() const { return objects.empty(); }
    // Offers the count file bytes at file offset at, in order, with no gap
    // from the previous call's.
    void feed(uint64_t at, const unsigned char* data, size_t count);
    // The end of the last object not given up (0 when there is none).
    uint64_t reach() const;
    // The first object's start (0 when there is none).
    uint64_t firstStart() const;

private:
    struct tagChecked {
        tagTrailingObject object;
        bool failed = false;
        // Mp4: the file offset of the next box's header, its bytes so far.
        uint64_t nextBox = 0;
        unsigned char header[16] = {};
        uint32_t headerBytes = 0;
        uint32_t boxes = 0;
    };
    void checkJpeg(tagChecked& c, uint64_t at, const unsigned char* data, size_t count);
    void checkMp4(tagChecked& c, uint64_t at, const unsigned char* data, size_t count);
    // A whole box header read: moves to the next box, or gives the object up.
    void takeBoxHeader(tagChecked& c);

    std::vector<tagChecked> objects;
};
