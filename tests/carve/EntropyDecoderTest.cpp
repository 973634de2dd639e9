// The entropy decoder against libjpeg (through the thorough mode's
// validator): the same verdicts on every fixture photo and on damaged
// copies of them, and its own answers to hostile headers and streams.
#include "CEntropyFuzzEntry.h"
#include "CJpegMaker.h"
#include "CTempDir.h"
#include "EntropyPhotos.h"

#include "carve/CEntropyDecoder.h"
#include "carve/CJpegValidator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace {

using Bytes = std::vector<unsigned char>;
using Verdict = tagEntropyResult::Verdict;
using Fault = tagEntropyResult::Fault;

constexpr uint32_t kSector = 512;

// libjpeg's verdict: decodes to the end marker at the last byte, or not (and
// then how far it had read).
struct tagLibjpeg {
    bool decodes = false;
    uint64_t stoppedAt = 0;
};

tagLibjpeg libjpeg(const Bytes& bytes) {
    Bytes padded(bytes);
    padded.resize((bytes.size() + kSector - 1) / kSector * kSector + kSector, 0);
    CJpegValidator validator(
        [&padded](uint64_t first, uint64_t last, void* buffer) {
            std::memcpy(buffer, padded.data() + first * kSector,
                        size_t(last - first + 1) * kSector);
            return true;
        },
        kSector);
    const bool decodes = validator.check(0, bytes.size()) == CJpegValidator::Verdict::Decodes;
    return {decodes, validator.stoppedAt()};
}

bool decodesToEnd(const tagEntropyResult& r, const Bytes& bytes) {
    return r.verdict == Verdict::Complete && r.offset == bytes.size();
}

// The checks libjpeg does not make: it passes over runs that go past their
// block, symbols the coding does not use, DC values no image has and the
// few data bytes after a scan its bit buffer took.
bool libjpegPassesOver(Fault fault) {
    return fault == Fault::RunPastEnd || fault == Fault::BadSymbol ||
           fault == Fault::DcOutOfRange || fault == Fault::DataAfterScan;
}

std::string describe(const tagEntropyResult& r) {
    return "verdict " + std::to_string(int(r.verdict)) + " fault " + std::to_string(int(r.fault)) +
           " scan " + std::to_string(r.scan) + " mcu " + std::to_string(r.mcu) + " offset " +
           std::to_string(r.offset);
}

// Feeds bytes in pieces of step bytes.
tagEntropyResult decodeInPieces(const Bytes& bytes, size_t step) {
    CEntropyDecoder decoder;
    for (size_t at = 0; at < bytes.size(); at += step)
        decoder.feed(CByteView(bytes.data() + at, std::min(step, bytes.size() - at)));
    return decoder.result();
}

struct tagDamage {
    std::string name;
    std::function<Bytes(const Bytes& photo, const Bytes& other, size_t at)> apply;
};

uint32_t nextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

const std::vector<tagDamage>& damages() {
    static const std::vector<tagDamage> kinds = {
        {"truncated", [](const Bytes& p, const Bytes&,
                         size_t at) { return Bytes(p.begin(), p.begin() + long(at)); }},
        {"bit flipped",
         [](const Bytes& p, const Bytes&, size_t at) {
             Bytes b(p);
             b[at] ^= uint8_t(1u << (at % 8));
             return b;
         }},
        {"other photo spliced in",
         [](const Bytes& p, const Bytes& other, size_t at) {
             // As many bytes of the other photo's data as the rest of this one.
             const size_t from = firstScanData(other) + 700;
             const size_t n = std::min(p.size() - 2 - at, other.size() - 2 - from);
             Bytes b(p.begin(), p.begin() + long(at));
             b.insert(b.end(), other.begin() + long(from), other.begin() + long(from + n));
             b.insert(b.end(), p.begin() + long(at + n), p.end());
             return b;
         }},
        {"zeros",
         [](const Bytes& p, const Bytes&, size_t at) {
             Bytes b(p);
             std::fill(b.begin() + long(at), b.begin() + long(std::min(at + 300, p.size() - 2)), 0);
             return b;
         }},
        {"random data",
         [](const Bytes& p, const Bytes&, size_t at) {
             Bytes b(p);
             uint32_t state = uint32_t(at) * 2654435761u + 1;
             for (size_t k = at; k < std::min(at + 300, p.size() - 2); ++k)
                 b[k] = uint8_t(nextRandom(state));
             return b;
         }},
    };
    return kinds;
}

// Damages every photo of photos at points spread over its entropy-coded
// data and compares the two decoders' verdicts on each copy.
void expectAgreementOnDamage(const std::vector<tagEntropyPhoto>& photos) {
    constexpr size_t kPoints = 12;
    size_t copies = 0, corrupt = 0, stricter = 0;
    std::string mismatches;
    for (size_t p = 0; p < photos.size(); ++p) {
        const Bytes& photo = photos[p].bytes;
        const Bytes& other = photos[(p + 1) % photos.size()].bytes;
        const size_t data = firstScanData(photo);
        for (const tagDamage& damage : damages()) {
            for (size_t k = 0; k < kPoints; ++k) {
                const size_t at = data + (photo.size() - 2 - data) * k / kPoints;
                const Bytes copy = damage.apply(photo, other, at);
                const tagLibjpeg theirs = libjpeg(copy);
                const tagEntropyResult ours = CEntropyDecoder::decode(CByteView::of(copy));
                ++copies;
                const bool agree = decodesToEnd(ours, copy) == theirs.decodes ||
                                   (theirs.decodes && ours.verdict == Verdict::Corrupt &&
                                    libjpegPassesOver(ours.fault));
                if (!theirs.decodes)
                    ++corrupt;
                if (theirs.decodes && !decodesToEnd(ours, copy))
                    ++stricter;
                // Where both find a fault, this decoder finds it no later.
                const bool noLater = theirs.decodes || ours.verdict != Verdict::Corrupt ||
                                     ours.offset <= theirs.stoppedAt;
                // A copy cut short is a stream that goes on.
                const bool cutGoesOn =
                    damage.name != "truncated" || ours.verdict == Verdict::NeedsMore;
                if (!agree || !noLater || !cutGoesOn)
                    mismatches +=
                        photos[p].name + ", " + damage.name + " at " + std::to_string(at) +
                        ": libjpeg " + (theirs.decodes ? "decodes" : "fails") + " (read to " +
                        std::to_string(theirs.stoppedAt) + "), ours " + describe(ours) + "\n";
            }
        }
    }
    EXPECT_EQ(mismatches, "");
    // The damage is real: libjpeg finds most copies faulty.
    EXPECT_GT(corrupt, copies / 2);
    std::printf("%zu damaged copies, %zu faulty for libjpeg, %zu more for this decoder\n", copies,
                corrupt, stricter);
}

} // namespace

TEST(EntropyDecoder, EveryPhotoDecodesToItsEndInOneGoAndInPieces) {
    std::vector<tagEntropyPhoto> photos = sequentialPhotos();
    photos.insert(photos.end(), progressivePhotos().begin(), progressivePhotos().end());
    for (const tagEntropyPhoto& photo : photos) {
        SCOPED_TRACE(photo.name);
        ASSERT_TRUE(libjpeg(photo.bytes).decodes);
        const tagEntropyResult whole = CEntropyDecoder::decode(CByteView::of(photo.bytes));
        EXPECT_TRUE(decodesToEnd(whole, photo.bytes)) << describe(whole);
        // The stream may break anywhere: in a marker, a segment, an MCU.
        for (size_t step : {1, 3, 512, 4096}) {
            const tagEntropyResult pieces = decodeInPieces(photo.bytes, step);
            EXPECT_EQ(describe(pieces), describe(whole)) << "pieces of " << step;
        }
    }
}

TEST(EntropyDecoder, AgreesWithLibjpegOnDamagedSequentialPhotos) {
    expectAgreementOnDamage(sequentialPhotos());
}

TEST(EntropyDecoder, AgreesWithLibjpegOnDamagedProgressivePhotos) {
    expectAgreementOnDamage(progressivePhotos());
}

// A progressive image whose every coefficient bit has a scan of its own
// (704 scans) decodes each block far more often than any encoder's: both
// decoders stop it at the same bound.
TEST(EntropyDecoder, StopsAProgressionThatDecodesTheBlocksTooOften) {
    CJpegMaker::tagStyle bomb;
    bomb.bitScans = 704;
    const Bytes photo = CJpegMaker::make(CJpegMaker::Kind::Jfif, 64, 64, 31, 90, bomb);
    EXPECT_EQ(CEntropyDecoder::decode(CByteView::of(photo)).verdict, Verdict::TooMuchWork);
    Bytes padded(photo);
    padded.resize((photo.size() / kSector + 1) * kSector);
    CJpegValidator validator(
        [&padded](uint64_t first, uint64_t last, void* buffer) {
            std::memcpy(buffer, padded.data() + first * kSector,
                        size_t(last - first + 1) * kSector);
            return true;
        },
        kSector);
    EXPECT_EQ(validator.check(0, photo.size()), CJpegValidator::Verdict::TooMuchWork);
    // Within the bound, the same coding decodes.
    bomb.bitScans = 30;
    const Bytes fewer = CJpegMaker::make(CJpegMaker::Kind::Jfif, 64, 64, 31, 90, bomb);
    EXPECT_EQ(CEntropyDecoder::decode(CByteView::of(fewer)).verdict, Verdict::Complete);
}

namespace {

// The offset of the first marker code in a photo's header, or of its first
// restart marker when code is a restart marker.
size_t markerAt(const Bytes& b, unsigned code) {
    if (code >= 0xD0 && code <= 0xD7) {
        for (size_t k = firstScanData(b); k + 1 < b.size(); ++k)
            if (b[k] == 0xFF && b[k + 1] == code)
                return k;
    }
    size_t at = 2;
    while (at + 4 <= b.size() && b[at] == 0xFF) {
        if (b[at + 1] == code)
            return at;
        at += 2 + (size_t(b[at + 2]) << 8 | b[at + 3]);
    }
    throw std::runtime_error("no such marker");
}

Bytes inserted(Bytes b, size_t at, const Bytes& more) {
    b.insert(b.begin() + long(at), more.begin(), more.end());
    return b;
}

struct tagHostile {
    std::string name;
    std::function<Bytes(Bytes)> change; // of a small photo with restart markers
    Verdict verdict;
    Fault fault;
};

} // namespace

// Headers and streams no encoder writes: each row names what it shows. Where
// this decoder judges the copy (Complete or Corrupt), libjpeg agrees.
TEST(EntropyDecoder, JudgesHostileHeadersAndMarkersLikeLibjpeg) {
    CJpegMaker::tagStyle restarts;
    restarts.restartRows = 1;
    const Bytes photo = CJpegMaker::make(CJpegMaker::Kind::Jfif, 64, 80, 9, 85, restarts);
    const auto sof = [](const Bytes& b) { return markerAt(b, 0xC0); };
    const auto sos = [](const Bytes& b) { return markerAt(b, 0xDA); };
    const std::vector<tagHostile> rows = {
        {"as made", [](Bytes b) { return b; }, Verdict::Complete, Fault::None},
        {"no start marker",
         [](Bytes b) {
             b[1] = 0xD9;
             return b;
         },
         Verdict::Corrupt, Fault::NotJpeg},
        {"scan before the frame",
         [&](Bytes b) {
             const size_t at = sof(b);
             b.erase(b.begin() + long(at), b.begin() + long(at + 2 + (b[at + 2] << 8 | b[at + 3])));
             return b;
         },
         Verdict::Corrupt, Fault::BadScan},
        {"second frame",
         [&](Bytes b) {
             const size_t at = sof(b);
             const Bytes frame(b.begin() + long(at), b.begin() + long(at + 2 + b[at + 3]));
             return inserted(b, sos(b), frame);
         },
         Verdict::Corrupt, Fault::BadFrame},
        {"width zero",
         [&](Bytes b) {
             b[sof(b) + 7] = b[sof(b) + 8] = 0;
             return b;
         },
         Verdict::Corrupt, Fault::BadFrame},
        {"sampling factor 5",
         [&](Bytes b) {
             b[sof(b) + 11] = 0x51;
             return b;
         },
         Verdict::Corrupt, Fault::BadFrame},
        {"12-bit samples",
         [&](Bytes b) {
             b[sof(b) + 4] = 12;
             return b;
         },
         Verdict::Unsupported, Fault::None},
        {"arithmetic coding",
         [&](Bytes b) {
             b[sof(b) + 1] = 0xC9;
             return b;
         },
         Verdict::Unsupported, Fault::None},
        {"over 100 megapixels",
         [&](Bytes b) {
             const size_t at = sof(b);
             b[at + 5] = 0x27, b[at + 6] = 0x10; // 10000 rows
             b[at + 7] = 0x27, b[at + 8] = 0x11; // 10001 columns
             return b;
         },
         Verdict::TooLarge, Fault::None},
        {"quantisation table not defined",
         [&](Bytes b) {
             b[sof(b) + 12] = 3;
             return b;
         },
         Verdict::Corrupt, Fault::MissingTable},
        {"Huffman table 2 not defined",
         [&](Bytes b) {
             b[sos(b) + 6] = 0x20;
             return b;
         },
         Verdict::Corrupt, Fault::MissingTable},
        {"Huffman table with an all-ones code",
         [&](Bytes b) {
             // DC table 0: two codes of length 1.
             const Bytes dht = {0xFF, 0xC4, 0, 21, 0x00, 2, 0, 0, 0, 0, 0, 0,
                                0,    0,    0, 0,  0,    0, 0, 0, 0, 0, 1};
             return inserted(b, sos(b), dht);
         },
         Verdict::Corrupt, Fault::MissingTable},
        {"Huffman table of 257 codes",
         [&](Bytes b) {
             Bytes dht = {0xFF, 0xC4, 0x01, 0x14, 0x10};
             for (unsigned l = 0; l < 16; ++l)
                 dht.push_back(l < 14 ? 0 : (l == 14 ? 2 : 255));
             dht.resize(2 + 0x114, 1);
             return inserted(b, sos(b), dht);
         },
         Verdict::Corrupt, Fault::BadSegment},
        {"scan of a component the frame lacks",
         [&](Bytes b) {
             b[sos(b) + 5] = 9;
             return b;
         },
         Verdict::Corrupt, Fault::BadScan},
        {"sequential scan of a band",
         [&](Bytes b) {
             b[sos(b) + 2 + b[sos(b) + 3] - 2] = 5;
             return b;
         },
         Verdict::Corrupt, Fault::BadScan},
        {"unknown marker",
         [&](Bytes b) {
             return inserted(b, sos(b), {0xFF, 0x02, 0, 4, 0, 0});
         },
         Verdict::Corrupt, Fault::BadSegment},
        {"comment of length 1, passed over as empty",
         [&](Bytes b) {
             return inserted(b, sos(b), {0xFF, 0xFE, 0, 1});
         },
         Verdict::Complete, Fault::None},
        {"Huffman tables of length 1",
         [&](Bytes b) {
             return inserted(b, sos(b), {0xFF, 0xC4, 0, 1});
         },
         Verdict::Corrupt, Fault::BadSegment},
        {"bytes between segments",
         [&](Bytes b) {
             return inserted(b, sos(b), {'a', 'b', 'c'});
         },
         Verdict::Corrupt, Fault::ExtraData},
        {"end marker before any scan",
         [&](Bytes b) {
             b.resize(sos(b));
             b.push_back(0xFF);
             b.push_back(0xD9);
             return b;
         },
         Verdict::Corrupt, Fault::NoImage},
        {"restart markers out of order",
         [&](Bytes b) {
             b[markerAt(b, 0xD0) + 1] = 0xD1;
             return b;
         },
         Verdict::Corrupt, Fault::BadRestart},
        {"a data byte before a restart marker",
         [&](Bytes b) { return inserted(b, markerAt(b, 0xD0), {0x12}); }, Verdict::Corrupt,
         Fault::ExtraData},
        {"fill bytes before markers",
         [&](Bytes b) {
             b = inserted(b, markerAt(b, 0xD1), {0xFF, 0xFF});
             return inserted(b, sos(b), {0xFF, 0xFF, 0xFF});
         },
         Verdict::Complete, Fault::None},
        {"a stray restart marker between segments",
         [&](Bytes b) {
             return inserted(b, sos(b), {0xFF, 0xD5});
         },
         Verdict::Complete, Fault::None},
        {"a scan cut short by the end marker",
         [&](Bytes b) {
             b.resize(markerAt(b, 0xD2) - 5);
             b.push_back(0xFF);
             b.push_back(0xD9);
             return b;
         },
         Verdict::Corrupt, Fault::HitMarker},
    };
    for (const tagHostile& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes copy = row.change(photo);
        const tagEntropyResult ours = CEntropyDecoder::decode(CByteView::of(copy));
        EXPECT_EQ(ours.verdict, row.verdict) << describe(ours);
        EXPECT_EQ(ours.fault, row.fault) << describe(ours);
        if (ours.verdict == Verdict::Complete || ours.verdict == Verdict::Corrupt) {
            EXPECT_EQ(libjpeg(copy).decodes, ours.verdict == Verdict::Complete);
        }
    }
}

namespace {

Bytes joined(const Bytes& a, size_t aTo, const Bytes& b, size_t bFrom) {
    Bytes j(a.begin(), a.begin() + long(aTo));
    j.insert(j.end(), b.begin() + long(bFrom), b.end());
    return j;
}

} // namespace

// A photo's first part decoded and its state kept; the real rest, and a
// second photo's bytes, each tried from that state: the rest completes the
// photo, the other bytes fail in the scan of the join and within 2 KiB of
// it, and both give what decoding the joined bytes in one go gives. (A
// Huffman code falls back in step after a few wrong codes, so bytes that are
// not the photo's own decode a while before they fail, the longer the fewer
// markers the coding has.) A progressive photo is cut in a refinement scan
// too, whose coefficient masks the wrong continuation changes in a copy of
// its own.
TEST(EntropyDecoder, GoesOnFromASnapshotWithTheRightOrTheWrongContinuation) {
    const std::vector<std::pair<std::string, std::pair<Bytes, Bytes>>> pairs = {
        {"baseline",
         {cjpegPhoto("-optimize", 11, "320x240"), cjpegPhoto("-optimize", 12, "320x240")}},
        {"restart every 5 MCUs",
         {cjpegPhoto("-restart 5B", 13, "320x240"), cjpegPhoto("-restart 5B", 14, "320x240")}},
        {"progressive",
         {cjpegPhoto("-progressive", 15, "320x240"), cjpegPhoto("-progressive", 16, "320x240")}},
    };
    bool refinementCut = false;
    for (const auto& [name, photos] : pairs) {
        const auto& [a, b] = photos;
        const tagEntropyResult aWhole = CEntropyDecoder::decode(CByteView::of(a));
        ASSERT_TRUE(decodesToEnd(aWhole, a)) << name;
        for (const unsigned percent : {30u, 60u, 85u, 95u}) {
            SCOPED_TRACE(name + " cut at " + std::to_string(percent) + "%");
            const size_t cut = firstScanData(a) + (a.size() - firstScanData(a)) * percent / 100;
            const size_t from =
                firstScanData(b) + (b.size() - firstScanData(b)) * (100 - percent) / 100;
            CEntropyDecoder decoder;
            ASSERT_EQ(decoder.feed(CByteView(a.data(), cut)).verdict, Verdict::NeedsMore);
            const tagEntropySnapshot snapshot = decoder.snapshot();
            refinementCut = refinementCut || snapshot.scan.ah > 0;

            const tagEntropyResult wrong = decoder.feed(CByteView::of(b).from(from));
            EXPECT_EQ(wrong.verdict, Verdict::Corrupt) << describe(wrong);
            EXPECT_EQ(wrong.scan, snapshot.result.scan);
            EXPECT_LT(wrong.offset, cut + 2048) << describe(wrong);
            EXPECT_EQ(describe(wrong),
                      describe(CEntropyDecoder::decode(CByteView::of(joined(a, cut, b, from)))));

            decoder.restore(snapshot);
            EXPECT_EQ(describe(decoder.feed(CByteView::of(a).from(cut))), describe(aWhole));
        }
    }
    EXPECT_TRUE(refinementCut) << "no cut fell in a refinement scan";
}

TEST(EntropyDecoder, CoefficientMasksAreCopiedOnlyWhereChanged) {
    CCoefficientMasks masks;
    masks.reset(3 * CCoefficientMasks::kBlocksPerChunk);
    masks.set(5, 0x6);
    const CCoefficientMasks kept = masks;
    masks.set(7, 0x2);                                       // the shared chunk, copied
    masks.set(2 * CCoefficientMasks::kBlocksPerChunk, 0x10); // a chunk of its own
    EXPECT_EQ(kept.get(7), 0u);
    EXPECT_EQ(kept.get(5), 0x6u);
    EXPECT_EQ(masks.get(7), 0x2u);
    EXPECT_EQ(kept.chunksHeld(), 1u);
    EXPECT_EQ(masks.chunksHeld(), 2u);
}

// The entropy fuzz target's seeds and kept crash inputs, replayed.
TEST(EntropyDecoder, EveryFuzzSeedDecodesAlikeWholeAndInPieces) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VALLORA_ENTROPY_CORPUS)) {
        const auto bytes = CTempDir::readFile(entry.path().string());
        CEntropyFuzzEntry::run(bytes.data(), bytes.size());
        ++seeds;
    }
    EXPECT_GE(seeds, 3u);
}
