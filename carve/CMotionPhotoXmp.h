#pragma once

#include "platform/CByteView.h"

#include <cstdint>
#include <string>
#include <vector>

// What a photo's XMP packet (APP1 "http://ns.adobe.com/xap/1.0/\0") says of
// the files behind its primary image: the Container directory's items in
// order (Item:Mime, Item:Length, Item:Padding; the first is the primary
// image itself), or the older GCamera:MicroVideoOffset (the video begins
// that many bytes before the file's end). The packet is parsed by libxml2
// without network access, entities or a document type; one with a DOCTYPE
// is refused.
class CMotionPhotoXmp {
public:
    struct tagItem {
        std::string mime;
        uint64_t length = 0;
        uint64_t padding = 0;
    };
    // At most this many items are read; a directory of more is refused.
    static constexpr size_t kMaxItems = 16;
    // Longer values are refused (no file goes on this far).
    static constexpr uint64_t kMaxValue = uint64_t(1) << 32;

    // payload: the APP1 payload from the XMP identifier on. False when it
    // is not an XMP packet that says either.
    bool read(CByteView payload);

    std::vector<tagItem> items;
    uint64_t microVideoOffset = 0;
};
