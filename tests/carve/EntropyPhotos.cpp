/*
 * Builds the JPEG photos the entropy-decoder tests run on. Some come from CJpegMaker, others from
 * shell commands in which ImageMagick renders a seeded plasma fractal and cjpeg codes it. Each
 * list is built once, by an immediately invoked lambda, into a function-local static, so the
 * external tools run once per process. firstScanData walks marker segments to where the first
 * scan's coded bytes begin.
 */
#include "EntropyPhotos.h"

#include "CDiskImageMaker.h"
#include "CJpegMaker.h"
#include "CTempDir.h"

#include <stdexcept>

using Bytes = std::vector<unsigned char>;

std::vector<unsigned char> cjpegPhoto(const std::string& options, uint32_t seed,
                                      const std::string& size) {
    CTempDir dir;
    // The directory is quoted but options are not, so one string can carry several cjpeg flags, as
    // in "-sample 2x1 -restart 5B". cjpeg writes to standard output, hence the redirect into
    // p.jpg.
    const std::string command = "cd " + CDiskImageMaker::quote(dir.path()) + " && convert -seed " +
                                std::to_string(seed) + " -size " + size +
                                " plasma:fractal -blur 0x0.6 p.ppm && cjpeg " + options +
                                " p.ppm >p.jpg";
    if (!CDiskImageMaker::run(command))
        throw std::runtime_error("needs ImageMagick and cjpeg (tools/install-deps.sh): " + command);
    return CTempDir::readFile(dir.file("p.jpg"));
}

const std::vector<tagEntropyPhoto>& sequentialPhotos() {
    static const std::vector<tagEntropyPhoto> photos = [] {
        using Kind = CJpegMaker::Kind;
        CJpegMaker::tagStyle rows;
        rows.restartRows = 1;
        return std::vector<tagEntropyPhoto>{
            {"maker 4:2:0", CJpegMaker::make(Kind::Jfif, 200, 150, 1)},
            {"maker odd size", CJpegMaker::make(Kind::Exif, 203, 77, 2, 95)},
            {"maker restart every row", CJpegMaker::make(Kind::Jfif, 180, 96, 3, 85, rows)},
            {"cjpeg greyscale", cjpegPhoto("-grayscale", 4)},
            {"cjpeg 4:4:4 optimised", cjpegPhoto("-sample 1x1 -optimize", 5)},
            {"cjpeg 4:2:2 restart every 5 MCUs", cjpegPhoto("-sample 2x1 -restart 5B", 6)},
            {"cjpeg greyscale restart every 7 MCUs", cjpegPhoto("-grayscale -restart 7B", 7)},
            {"cjpeg quality 100", cjpegPhoto("-quality 100 -sample 1x1", 8)},
        };
    }();
    return photos;
}

const std::vector<tagEntropyPhoto>& progressivePhotos() {
    static const std::vector<tagEntropyPhoto> photos = [] {
        using Kind = CJpegMaker::Kind;
        CJpegMaker::tagStyle progressive;
        progressive.progressive = true;
        // Copies progressive, so this style is progressive and also restarts every two rows.
        CJpegMaker::tagStyle withRestarts = progressive;
        withRestarts.restartRows = 2;
        // The ImageMagick photo is made before the vector, because its initializer reads i.jpg
        // from this directory: a 150x110 cjpeg photo recoded by convert with Plane interlace,
        // which makes it progressive.
        CTempDir dir;
        const Bytes source = cjpegPhoto("-sample 2x1", 24, "150x110");
        CTempDir::writeFile(dir.file("s.jpg"), source);
        if (!CDiskImageMaker::run("cd " + CDiskImageMaker::quote(dir.path()) +
                                  " && convert s.jpg -interlace Plane -quality 80 i.jpg"))
            throw std::runtime_error("needs ImageMagick (tools/install-deps.sh)");
        return std::vector<tagEntropyPhoto>{
            {"maker progressive 4:2:0",
             CJpegMaker::make(Kind::Jfif, 200, 150, 21, 85, progressive)},
            {"maker progressive restart every 2 rows",
             CJpegMaker::make(Kind::Exif, 190, 130, 22, 90, withRestarts)},
            {"cjpeg progressive greyscale", cjpegPhoto("-progressive -grayscale", 23)},
            {"cjpeg progressive 4:4:4 restart every 3 MCUs",
             cjpegPhoto("-progressive -sample 1x1 -restart 3B", 25)},
            {"cjpeg progressive odd size", cjpegPhoto("-progressive -quality 95", 26, "157x99")},
            {"ImageMagick progressive 4:2:2", CTempDir::readFile(dir.file("i.jpg"))},
        };
    }();
    return photos;
}

size_t firstScanData(const std::vector<unsigned char>& photo) {
    // Starts past the two-byte SOI marker. Each segment is 0xFF, a marker byte and a big-endian
    // length that counts itself but not the marker, so the next segment lies 2 + length on: FF E0
    // 00 10 at 2 leads to 20.
    size_t at = 2;
    while (at + 4 <= photo.size() && photo[at] == 0xFF) {
        const size_t length = size_t(photo[at + 2]) << 8 | photo[at + 3];
        if (photo[at + 1] == 0xDA)
            return at + 2 + length;
        at += 2 + length;
    }
    // Reached when fewer than four bytes remain or a segment does not start with 0xFF.
    throw std::runtime_error("no scan in the photo");
}
