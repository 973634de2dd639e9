#pragma once

#include "carve/CPieceReader.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Decides whether a carved image decodes, with libjpeg: the image's bytes
// are read from the volume piece by piece and decoded to the end of the
// image. Every sign of corrupt data counts as a failure (libjpeg's
// warnings, which it would otherwise pass over and go on), as does an
// image whose end marker is not where the carving put it. Only the
// entropy-coded data is decoded (every Huffman code and restart marker of
// every scan, and the end), not the pixels: every fault libjpeg reports
// shows there. Pixels are decoded where they are looked at (roughness at
// full scale), or for every check when asked to (decodePixels), scaled
// down to one pixel per block then, which spares most of the inverse
// transform. A sequential image is decoded row by row in either way; only
// a progressive (many-scan) one holds all its coefficients, which the
// memory limit bounds.
//
// The work of a decode is bounded, and counted so: every scan adds the
// coefficient blocks of the components it codes when it begins (a
// progressive scan may cost next to no bytes, so bytes do not bound it).
// A progressive camera photo decodes each block in 5 to 10 scans' worth;
// a decode stops at kMaxPasses times the image's blocks. A stop request
// (cancel) is seen at libjpeg's next progress step: an MCU row of a scan,
// or a row put out.
class CJpegValidator {
public:
    enum class Verdict {
        Decodes,     // decoded to its end marker without a fault
        Corrupt,     // the data stops decoding, or the end is not where it was carved
        Unreadable,  // the volume could not be read
        TooLarge,    // decoding needs more memory than the limit (a huge progressive image)
        Cancelled,   // the scan was abandoned while decoding
        TooMuchWork, // its scans would decode the blocks more often than the bound allows
    };
    // Reads sectors first..last inclusive into buffer.
    using Reader = std::function<bool(uint64_t first, uint64_t last, void* buffer)>;

    // What libjpeg may hold for one image (the coefficients of a
    // progressive image); larger images are judged TooLarge.
    static constexpr long kMemoryLimit = 64l << 20;
    // The blocks a decode may decode, in passes over the image's blocks.
    static constexpr uint32_t kMaxPasses = 32;

    CJpegValidator(Reader reader, uint32_t sectorSize, const std::atomic<bool>* cancel = nullptr);
    ~CJpegValidator();
    CJpegValidator(const CJpegValidator&) = delete;
    CJpegValidator& operator=(const CJpegValidator&) = delete;
    // Decodes the image of length bytes at the first byte of startSector.
    Verdict check(uint64_t startSector, uint64_t length);
    // Decodes the image made of the first length bytes of pieces; at full
    // scale (every coefficient shown) for a fair roughness(). held, when
    // given, holds the first bytes of pieces: they are not read again.
    Verdict check(const std::vector<tagFilePiece>& pieces, uint64_t length, bool fullScale = false,
                  const CHeldBytes* held = nullptr);
    // After a Corrupt verdict: how far libjpeg had read into the image when
    // it found the fault (the fault lies before).
    uint64_t stoppedAt() const { return faultAt; }
    // How rough the image decoded is: the largest mean step between
    // neighbouring rows of it. Data decoded from bytes that are not the
    // image's own makes blocks of noise and bands that jump, so of two
    // joins that decode alike, the right one is the smoother. After a
    // Corrupt verdict, of the rows decoded before the fault (rowsDecoded).
    double roughness() const { return worstStep; }
    uint32_t rowsDecoded() const { return rowsOut; }
    // The work of the last check: the blocks of the scans begun, the
    // image's blocks (a pass) and the scans begun.
    uint64_t blocksDecoded() const { return blocksBegun; }
    uint64_t blocksPerPass() const { return imageBlocks; }
    uint32_t scansDecoded() const { return scansBegun; }
    // Passes decoded by the last check, a part of one counted whole.
    uint32_t passesDecoded() const;
    // Decodes the pixels in every check (scaled down unless fullScale),
    // not only the entropy-coded data: the verdicts are the same, at more
    // work. For comparing the two, and as a fallback.
    void decodePixels(bool on) { pixelsAlways = on; }
    // Lowers the bound of the checks that follow to passes (a search that
    // shares its work out); kMaxPasses again with no argument.
    void limitPasses(uint32_t passes = kMaxPasses) { passLimit = std::min(passes, kMaxPasses); }

private:
    // libjpeg's state for one image; it lives outside the stack frame that
    // libjpeg leaves by a long jump.
    struct tagDecodeState;
    static void fillSource(tagDecodeState& state);
    // libjpeg's progress step: the stop request, and the scan begun.
    static void noteProgress(tagDecodeState& state);
    Verdict verdictAfterError();
    // Decodes the rest of the image begun by jpeg_start_decompress: its
    // rows put out (measuring roughness), or only its entropy-coded data.
    void readRows();
    void skipRows();

    CPieceReader input;
    const std::atomic<bool>* cancel;
    uint64_t faultAt = 0;
    std::vector<unsigned char> row;
    std::vector<unsigned char> above;
    double worstStep = 0;
    uint32_t rowsOut = 0;
    uint64_t blocksBegun = 0;
    uint64_t imageBlocks = 0;
    uint32_t scansBegun = 0;
    uint32_t passLimit = kMaxPasses;
    bool pixelsAlways = false;
    std::unique_ptr<tagDecodeState> state;
};
