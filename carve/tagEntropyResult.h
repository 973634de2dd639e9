#pragma once

#include <cstdint>

// What the entropy decoder has found so far in the bytes it was given.
struct tagEntropyResult {
    enum class Verdict {
        NeedsMore,   // every byte so far makes sense; the image goes on
        Complete,    // the end marker after the last scan, every MCU of every scan present
        Corrupt,     // the data stops making sense (fault, scan, mcu, offset say where)
        TooLarge,    // the image passes the decoder's size or memory bound
        TooMuchWork, // its scans would decode the blocks more often than the bound allows
        Unsupported, // a coding this decoder does not judge (arithmetic, lossless, 12-bit)
    };
    // Why the data stops making sense.
    enum class Fault {
        None,
        NotJpeg,       // no start-of-image marker first
        BadSegment,    // a marker segment of the wrong length or contents, an unknown marker
        BadFrame,      // the frame header: no size, bad sampling, a second frame
        BadScan,       // the scan header: components, spectral selection, approximation
        MissingTable,  // a scan needs a Huffman or quantisation table not defined (or unfit)
        BadCode,       // bits that are no code of the Huffman table
        BadSymbol,     // a Huffman symbol the coding does not allow there
        RunPastEnd,    // coefficients past the end of the block or band, or an EOB run
                       // past the end of its restart interval or scan
        DcOutOfRange,  // a DC value no 8-bit image has
        HitMarker,     // a marker where the MCU needs more bits
        ExtraData,     // data bytes where a marker belongs: after the MCUs of a scan or
                       // restart interval, or between marker segments
        DataAfterScan, // data bytes after the last MCU of a scan, before its marker
                       // (libjpeg drops up to eight of them unseen)
        BadRestart,    // the restart marker missing or out of order
        NoImage,       // the end marker before any scan, or in a sequential image before
                       // every component's scan (libjpeg shows such an image, the
                       // components missing grey)
    };

    Verdict verdict = Verdict::NeedsMore;
    Fault fault = Fault::None;
    // The scan (0 for the first) and the MCU in it where the decoding stands
    // or stopped: the MCU at fault, or the next to decode.
    uint32_t scan = 0;
    uint64_t mcu = 0;
    // Byte offset in the stream: where the MCU at fault begins (the byte of
    // its first bit), or the marker segment at fault; one past the end
    // marker when Complete; while NeedsMore, where the next MCU (or marker
    // segment) begins.
    uint64_t offset = 0;
};
