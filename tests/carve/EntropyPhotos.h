#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The photos the entropy decoder's tests decode: made with CJpegMaker
// (libjpeg) and with ImageMagick and cjpeg (a plasma fractal coded with
// the options named), in every coding the decoder judges.
struct tagEntropyPhoto {
    std::string name;
    std::vector<unsigned char> bytes;
};

// Sequential photos: 4:2:0, 4:2:2, 4:4:4, greyscale, restart intervals of
// whole MCU rows and of a few MCUs, standard and optimised tables, an odd
// size.
const std::vector<tagEntropyPhoto>& sequentialPhotos();
// Progressive photos: libjpeg's and ImageMagick's scripts, 4:2:0, 4:2:2,
// 4:4:4, greyscale, with and without restart intervals, an odd size.
const std::vector<tagEntropyPhoto>& progressivePhotos();
// A photo made by cjpeg with options from a plasma fractal of seed.
std::vector<unsigned char> cjpegPhoto(const std::string& options, uint32_t seed,
                                      const std::string& size = "160x120");
// Where the entropy-coded data of the first scan begins (after its SOS
// segment).
size_t firstScanData(const std::vector<unsigned char>& photo);
