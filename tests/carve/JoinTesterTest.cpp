// Joins tried from the entropy decoder's kept state: the same verdict as
// the joined stream decoded whole, at the cost of the new piece's bytes.
#include "EntropyPhotos.h"

#include "carve/CEntropyDecoder.h"
#include "carve/CJoinTester.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>

namespace {

using Bytes = std::vector<unsigned char>;
using Pieces = std::vector<tagFilePiece>;

constexpr uint32_t kSector = 512;

// A volume in memory; sectors in failing cannot be read.
struct tagVolume {
    Bytes bytes;
    std::set<uint64_t> failing;

    CPieceReader::Reader reader() {
        return [this](uint64_t first, uint64_t last, void* buffer) {
            if ((last + 1) * kSector > bytes.size())
                return false;
            for (uint64_t s = first; s <= last; ++s)
                if (failing.count(s))
                    return false;
            std::memcpy(buffer, bytes.data() + first * kSector, size_t(last - first + 1) * kSector);
            return true;
        };
    }
    Bytes read(const Pieces& pieces) const {
        Bytes out;
        for (const tagFilePiece& p : pieces) {
            const auto from = bytes.begin() + long(p.sector * kSector + p.skip);
            out.insert(out.end(), from, from + long(p.length));
        }
        return out;
    }
};

Bytes noise(size_t count, uint32_t seed) {
    Bytes out(count);
    for (auto& b : out)
        b = static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 16);
    return out;
}

// A photo laid in two pieces: its first cut bytes at sector 0, a sector of
// noise after them, the rest two sectors further on.
struct tagLaid {
    tagVolume volume;
    uint64_t cut = 0;
    uint64_t secondSector = 0;
};

tagLaid lay(const Bytes& photo) {
    tagLaid laid;
    laid.cut = photo.size() / 2 / kSector * kSector;
    const uint64_t cutSectors = laid.cut / kSector;
    laid.secondSector = cutSectors + 3;
    Bytes& v = laid.volume.bytes;
    v.assign(photo.begin(), photo.begin() + long(laid.cut));
    const Bytes filler = noise(3 * kSector, uint32_t(photo.size()));
    v.insert(v.end(), filler.begin(), filler.end());
    v.insert(v.end(), photo.begin() + long(laid.cut), photo.end());
    v.resize((v.size() / kSector + 4) * kSector, 0);
    return laid;
}

// The whole stream's verdict as the tester gives it.
CJoinTester::tagOutcome wholeVerdict(const Bytes& stream) {
    const tagEntropyResult r = CEntropyDecoder::decode(CByteView::of(stream));
    CJoinTester::tagOutcome o;
    o.decodes = r.verdict == tagEntropyResult::Verdict::Complete && r.offset == stream.size();
    o.upTo = r.verdict == tagEntropyResult::Verdict::Corrupt ? r.offset
             : r.verdict == tagEntropyResult::Verdict::Complete
                 ? std::min<uint64_t>(r.offset, stream.size())
                 : stream.size();
    return o;
}

} // namespace

TEST(JoinTester, JoinsFromTheKeptStateAgreeWithTheWholeStreamAndCostTheirNewBytes) {
    std::vector<tagEntropyPhoto> photos = sequentialPhotos();
    photos.insert(photos.end(), progressivePhotos().begin(), progressivePhotos().end());
    for (const tagEntropyPhoto& photo : photos) {
        SCOPED_TRACE(photo.name);
        if (photo.bytes.size() < 4 * kSector)
            continue;
        tagLaid laid = lay(photo.bytes);
        CJoinTester tester(laid.volume.reader(), kSector);
        const uint64_t rest = photo.bytes.size() - laid.cut;

        // The carved file: the first piece and the noise after it, decoded
        // once with the state kept at the cut.
        const Pieces carved = {{0, 0, laid.cut + 3 * kSector}};
        const auto first = tester.test(carved, carved.front().length, {laid.cut});
        ASSERT_TRUE(first);
        EXPECT_FALSE(first->decodes);
        EXPECT_FALSE(tester.faultsBefore(carved, laid.cut));
        EXPECT_EQ(tester.resumesAt(carved, carved.front().length), laid.cut);

        // Joins at the cut to the right piece, to it a sector early or
        // late, and the noise read on: each the whole stream's verdict,
        // decoded from the cut.
        const struct {
            const char* what;
            Pieces pieces;
            bool decodes;
        } joins[] = {
            {"the right piece", {{0, 0, laid.cut}, {laid.secondSector, 0, rest}}, true},
            {"a sector late",
             {{0, 0, laid.cut}, {laid.secondSector + 1, 0, rest - kSector}},
             false},
            {"a sector early", {{0, 0, laid.cut}, {laid.secondSector - 1, 0, rest}}, false},
            {"the noise read on", {{0, 0, laid.cut + 3 * kSector + rest}}, false},
        };
        for (const auto& join : joins) {
            SCOPED_TRACE(join.what);
            uint64_t length = 0;
            for (const tagFilePiece& p : join.pieces)
                length += p.length;
            const uint64_t fedBefore = tester.bytesFed();
            const auto outcome = tester.test(join.pieces, length);
            ASSERT_TRUE(outcome);
            EXPECT_EQ(outcome->decodes, join.decodes);
            const CJoinTester::tagOutcome whole = wholeVerdict(laid.volume.read(join.pieces));
            EXPECT_EQ(outcome->decodes, whole.decodes);
            EXPECT_EQ(outcome->upTo, whole.upTo);
            // Only the bytes after the cut, and none past the fault (a
            // buffer's worth at most).
            const uint64_t fed = tester.bytesFed() - fedBefore;
            EXPECT_LE(fed, length - laid.cut);
            if (join.decodes) {
                EXPECT_EQ(fed, rest);
            }
        }
    }
}

TEST(JoinTester, KeptStatesServeOnlyTheSameBytesAndStayBounded) {
    const Bytes photo = sequentialPhotos().front().bytes;
    tagLaid laid = lay(photo);
    CJoinTester tester(laid.volume.reader(), kSector);
    const Pieces carved = {{0, 0, laid.cut + 3 * kSector}};
    ASSERT_TRUE(tester.test(carved, carved.front().length, {kSector, laid.cut}));

    // The same first bytes in other sectors (a copy further on) are other
    // pieces: decoded from the start.
    tagVolume& v = laid.volume;
    const uint64_t copyAt = v.bytes.size() / kSector;
    v.bytes.insert(v.bytes.end(), photo.begin(), photo.end());
    v.bytes.resize((v.bytes.size() / kSector + 1) * kSector, 0);
    const Pieces copy = {{copyAt, 0, photo.size()}};
    EXPECT_EQ(tester.resumesAt(copy, photo.size()), 0u);
    const Pieces rightJoin = {{0, 0, laid.cut}, {laid.secondSector, 0, photo.size() - laid.cut}};
    EXPECT_EQ(tester.resumesAt(rightJoin, photo.size()), laid.cut);
    EXPECT_EQ(tester.resumesAt(rightJoin, laid.cut - 1), kSector);

    // At most kMaxKept states: the ones used longest ago go first.
    std::vector<uint64_t> every;
    for (uint64_t at = kSector; at <= laid.cut; at += 16)
        every.push_back(at);
    ASSERT_GT(every.size(), CJoinTester::kMaxKept + 1);
    tester.forget();
    EXPECT_EQ(tester.resumesAt(carved, laid.cut), 0u);
    ASSERT_TRUE(tester.test(carved, carved.front().length, every));
    EXPECT_EQ(tester.resumesAt(carved, every.front()), 0u);
    EXPECT_EQ(tester.resumesAt(carved, laid.cut), laid.cut);
}

TEST(JoinTester, UnreadableOrStoppedGivesNoVerdict) {
    const Bytes photo = sequentialPhotos().front().bytes;
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "unreadable");
        tagLaid laid = lay(photo);
        std::atomic<bool> stop{stopped};
        if (!stopped)
            laid.volume.failing = {1};
        CJoinTester tester(laid.volume.reader(), kSector, &stop);
        EXPECT_FALSE(tester.test({{0, 0, laid.cut}}, laid.cut));
    }
}
