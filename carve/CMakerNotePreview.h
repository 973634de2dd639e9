#pragma once

#include "carve/tagTrailingObject.h"
#include "platform/CByteView.h"

#include <cstdint>

// The preview image a camera's maker notes place in the file, read from an
// Exif APP1 payload: the Exif directory's MakerNote (0x927C), a directory of
// its own (bare, as Minolta writes it, or behind Sony's 12-byte "SONY DSC "
// or "SONY CAM " header) whose PreviewImageStart (0x0088) and
// PreviewImageLength (0x0089) give the preview's offset from the TIFF
// header and its length. Nothing is taken on trust beyond the checked reads:
// the caller checks where the preview lies and what is there.
class CMakerNotePreview {
public:
    // payload: the APP1 payload from "Exif\0\0" on; payloadAt: the file
    // offset of its first byte. True with the preview (a JPEG) in preview.
    static bool find(CByteView payload, uint64_t payloadAt, tagTrailingObject& preview);
};
