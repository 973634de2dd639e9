// vallora-entropy-bench PHOTO...: how long the entropy decoder takes over
// each photo against libjpeg reading the same photo's coefficients
// (jpeg_read_coefficients: the entropy decoding without the pixels), in one
// run, each the best of several rounds. Prints both times and their ratio.
#include "carve/CEntropyDecoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <jpeglib.h>
#include <vector>

namespace {

// Reads the whole file in 64 KiB chunks; a file that cannot be opened gives an empty vector, not
// an error.
std::vector<unsigned char> readAll(const char* path) {
    std::vector<unsigned char> bytes;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return bytes;
    unsigned char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

// jpeg_read_coefficients stops at the DCT coefficients, so this times libjpeg's entropy decoding
// without the inverse transform or colour conversion.
bool libjpegCoefficients(const std::vector<unsigned char>& bytes) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    const bool read = jpeg_read_coefficients(&info) != nullptr;
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return read;
}

template <class Work> double bestSeconds(int rounds, Work work) {
    // The huge start makes the first round always become the best.
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        const auto t1 = std::chrono::steady_clock::now();
        // Keeping the minimum filters out scheduling noise: rounds of 5.1, 4.8 and 4.9 ms report
        // 4.8 ms.
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    // Exit code 2 for usage, 1 when a photo does not decode to its end.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PHOTO...\n", argv[0]);
        return 2;
    }
    constexpr int kRounds = 7;
    double oursTotal = 0, theirsTotal = 0;
    for (int i = 1; i < argc; ++i) {
        const auto bytes = readAll(argv[i]);
        // Checked once before any timing, so each printed ratio is for a photo decoded in full;
        // the first one that fails stops the run.
        const tagEntropyResult result = CEntropyDecoder::decode(CByteView::of(bytes));
        if (result.verdict != tagEntropyResult::Verdict::Complete) {
            std::fprintf(stderr, "%s: not decoded to its end (verdict %d)\n", argv[i],
                         int(result.verdict));
            return 1;
        }
        // The result is thrown away: only the time counts here.
        const double ours =
            bestSeconds(kRounds, [&] { CEntropyDecoder::decode(CByteView::of(bytes)); });
        const double theirs = bestSeconds(kRounds, [&] { libjpegCoefficients(bytes); });
        oursTotal += ours;
        theirsTotal += theirs;
        // A ratio below 1 means ours is faster: 3 ms against 4 ms prints 0.75.
        std::printf("%-40s %9zu bytes  ours %8.2f ms  libjpeg %8.2f ms  ratio %.2f\n", argv[i],
                    bytes.size(), ours * 1e3, theirs * 1e3, ours / theirs);
    }
    // The ratio of the sums weighs large photos more than an average of the per-photo ratios
    // would.
    std::printf("all: ours %.2f ms, libjpeg %.2f ms, ratio %.2f\n", oursTotal * 1e3,
                theirsTotal * 1e3, oursTotal / theirsTotal);
    return 0;
}
