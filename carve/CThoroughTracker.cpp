/*
 * Follows the swept sector stream for JPEG files. Each sector is noted in segments that map stream
 * offsets back to volume sectors, fed to the file followed (main) and to the starts inside it
 * (inner), and then searched for FF D8 FF starts. A start outside main becomes main, and one
 * inside it is walked as an inner file. settle hands an ended main to finished and puts an inner
 * file that outlives it in its place. emit turns a walk into a tagCarvedFile: its pieces come from
 * the segments, and a complete file gets the held bytes. Sectors must come in stream order, since
 * streamAt only advances after each one.
 */
#include "carve/CThoroughTracker.h"

#include "carve/CJpegMarkers.h"
#include "carve/CJpegStartCheck.h"
#include "carve/CPieceReader.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

using M = tagJpegMarker;

// Calls found(k) for every k < count, in order, where bytes[k] and
// bytes[k + 1] are FF D8 (bytes[count] must be readable), until it returns
// true; returns that k, else count. Where the
// processor has them, 32 (AVX2) or 16 (SSE2) pairs are compared at once;
// the rest is found with memchr.
template <typename F> size_t soiTail(const unsigned char* bytes, size_t k, size_t count, F& found) {
    // memchr looks in bytes[k+1..count] for D8, so every pair whose FF lies at k..count-1 is seen;
    // this is why the byte at count is read.
    while (k < count) {
        const void* hit = std::memchr(bytes + k + 1, M::kSoi, count - k);
        if (!hit)
            break;
        const size_t d8 = size_t(static_cast<const unsigned char*>(hit) - bytes);
        if (bytes[d8 - 1] == M::kPrefix && found(d8 - 1))
            return d8 - 1;
        // Going on after the D8 is enough, because a D8 at d8 cannot also be the FF of a pair.
        k = d8;
    }
    return count;
}

#if defined(__x86_64__) || defined(__i386__)
template <typename F>
__attribute__((target("avx2"))) size_t forEachSoiAvx2(const unsigned char* bytes, size_t count,
                                                      F& found) {
    const __m256i prefix = _mm256_set1_epi8(char(M::kPrefix));
    const __m256i soi = _mm256_set1_epi8(char(M::kSoi));
    size_t k = 0;
    // here and next are one byte apart, so bit i of the mask is set where bytes[k+i] is FF and
    // bytes[k+i+1] is D8. The second load reaches bytes[k+32], which is at most bytes[count].
    for (; k + 32 <= count; k += 32) {
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + k));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + k + 1));
        auto mask = unsigned(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(here, prefix), _mm256_cmpeq_epi8(next, soi))));
        // ctz takes the lowest set bit first and mask &= mask - 1 clears it, so pairs are offered
        // in order; for example, mask 0b1010 offers k+1 and then k+3.
        for (; mask != 0; mask &= mask - 1)
            if (found(k + size_t(__builtin_ctz(mask))))
                return k + size_t(__builtin_ctz(mask));
    }
    // Fewer than 32 pairs are left, and the tail search goes on from k.
    return soiTail(bytes, k, count, found);
}

// Asked before main runs: the processor's features are read first.
const bool kHaveAvx2 = [] {
    // __builtin_cpu_init has to run before __builtin_cpu_supports in code that runs before main,
    // such as this static initializer.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

template <typename F> size_t forEachSoi(const unsigned char* bytes, size_t count, F&& found) {
    size_t k = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (kHaveAvx2)
        return forEachSoiAvx2(bytes, count, found);
#endif
#ifdef __SSE2__
    const __m128i prefix = _mm_set1_epi8(char(M::kPrefix));
    const __m128i soi = _mm_set1_epi8(char(M::kSoi));
    // The same scheme as the AVX2 loop with 16 pairs at a time; the tail picks up where the loop
    // stopped.
    for (; k + 16 <= count; k += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k + 1));
        auto mask = unsigned(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(here, prefix), _mm_cmpeq_epi8(next, soi))));
        for (; mask != 0; mask &= mask - 1)
            if (found(k + size_t(__builtin_ctz(mask))))
                return k + size_t(__builtin_ctz(mask));
    }
#endif
    return soiTail(bytes, k, count, found);
}

} // namespace

// A null holdBudget means no bytes are ever held.
CThoroughTracker::CThoroughTracker(uint32_t sectorSize, CByteBudget* holdBudget)
    : sectorSize(sectorSize), holdBudget(holdBudget) {}

CThoroughTracker::~CThoroughTracker() = default;

// Walker lengths and positions count from the file's first byte. The end is start plus the exact
// length, the break, or, for a file still walking, how far it has read.
uint64_t CThoroughTracker::endOf(const tagFollowed& f) const {
    switch (f.walker.state()) {
    case CJpegWalker::State::Complete:
        return f.start + f.walker.length();
    case CJpegWalker::State::Broken:
        return f.start + f.walker.breakPosition();
    default:
        return f.start + f.walker.position();
    }
}

// Only walking files take more bytes; ended ones keep their state for endOf and settle.
void CThoroughTracker::feed(tagFollowed& f, const unsigned char* bytes, size_t count) {
    if (f.walking())
        f.walker.walk(bytes, count);
}

void CThoroughTracker::feedSectors(uint64_t first, uint64_t count, const unsigned char* bytes) {
    for (uint64_t k = 0; k < count;) {
        const unsigned char* here = bytes + size_t(k) * sectorSize;
        if (!main) {
            // Nothing followed: the sectors before the next FF D8 FF only
            // move the stream on.
            const size_t span = size_t(count - k) * sectorSize;
            // The test reads here[at + 2], up to two bytes past span, which the sector behind the
            // run makes readable.
            const size_t hit =
                forEachSoi(here, span, [&](size_t at) { return here[at + 2] == M::kPrefix; });
            // With 512-byte sectors, a start at byte 1300 gives quiet 2: the two sectors before it
            // are noted at once, and the sector holding byte 1300 is fed normally. With no start,
            // hit is span and every remaining sector is passed over.
            const uint64_t quiet = hit / sectorSize;
            if (quiet > 0) {
                noteSectors(first + k, quiet);
                streamAt += quiet * sectorSize;
                forgetSegmentsBefore(streamAt);
                k += quiet;
                continue;
            }
        }
        feedSector(first + k, here);
        ++k;
    }
}

void CThoroughTracker::noteSectors(uint64_t sector, uint64_t count) {
    // Merges only when both the volume sectors and the stream offsets run on. For example, {at 0,
    // sector 100, count 4} followed by sector 104 at stream offset 2048 becomes count 5, while
    // sector 200 opens a new segment.
    if (!segments.empty() && segments.back().sector + segments.back().count == sector &&
        segments.back().at + segments.back().count * sectorSize == streamAt)
        segments.back().count += count;
    else
        segments.push_back({streamAt, sector, count});
}

tagFilePiece CThoroughTracker::startOfFollowed() const {
    if (!main)
        return {};
    const std::vector<tagFilePiece> first = piecesOf(main->start, 1);
    return first.empty() ? tagFilePiece{} : first.front();
}

void CThoroughTracker::takeUpAt(uint64_t sector, uint32_t byte) {
    skipSector = sector;
    skipBelowByte = byte;
}

void CThoroughTracker::feedSector(uint64_t sector, const unsigned char* bytes) {
    // The sector is noted before anything is fed, so a file emitted during this sector already
    // finds its bytes in the segments.
    noteSectors(sector, 1);
    sectorFed = sector;

    // main and the inner files get the whole sector before the starts are searched, so a start
    // found here is judged against main's state after this sector.
    if (main) {
        hold(bytes, sectorSize);
        feed(*main, bytes, sectorSize);
        for (auto& f : inner)
            feed(*f, bytes, sectorSize);
    }
    // Every FF D8 FF that begins in this sector, the ones that run into the
    // next sector included.
    forEachSoi(bytes, sectorSize, [&](size_t k) {
        if (bytes[k + 2] == M::kPrefix)
            takeStart(uint32_t(k), bytes);
        // Returning false keeps the search going through the whole sector.
        return false;
    });
    settle();
    // streamAt advances only after the sector's starts are taken, because takeStart places them at
    // streamAt + offset.
    streamAt += sectorSize;
    if (!main)
        forgetSegmentsBefore(streamAt);
}

void CThoroughTracker::takeStart(uint32_t offset, const unsigned char* bytes) {
    // The skip passes over starts that a taken-up stream already took. isStart reads sectorSize
    // bytes from offset, which the sector behind makes readable.
    if ((sectorFed == skipSector && offset < skipBelowByte) ||
        !CJpegStartCheck::isStart(bytes + offset, sectorSize))
        return;
    const uint64_t here = streamAt + offset;
    // A start is inside while main is still walking or, once main has ended, while it lies before
    // main's end.
    const bool inside = main && (main->walking() || endOf(*main) > here);
    auto fresh = std::make_unique<tagFollowed>(tagFollowed{here, CJpegWalker()});
    // Outside main, an ended main is handed on first. An inner file that outlived it may then be
    // main, and the new start joins it as an inner file.
    if (!inside)
        settle();
    if (main) {
        // A start inside the file, or inside an inner file that outlived it.
        if (inner.size() < kMaxInner) {
            feed(*fresh, bytes + offset, sectorSize - offset);
            inner.push_back(std::move(fresh));
        }
        return;
    }
    // Segments before the new file are dropped, keeping at least one, so its pieces are known from
    // its first byte on.
    forgetSegmentsBefore(here);
    feed(*fresh, bytes + offset, sectorSize - offset);
    // Only a main that begins this way can be taken up again; a main promoted from the inner files
    // stays not fresh.
    fresh->fresh = true;
    main = std::move(fresh);
    startHolding(here, bytes + offset, sectorSize - offset);
}

void CThoroughTracker::startHolding(uint64_t at, const unsigned char* bytes, size_t count) {
    // The previous file's held bytes are let go; without a budget nothing is held.
    held.reset();
    if (!holdBudget)
        return;
    held = std::make_shared<CHeldBytes>(*holdBudget);
    heldFrom = at;
    hold(bytes, count);
}

void CThoroughTracker::hold(const unsigned char* bytes, size_t count) {
    // The budget is full: this file is read again when it is checked.
    if (held && !held->append(bytes, count))
        held.reset();
}

void CThoroughTracker::settle() {
    // The loop repeats because the promoted file may have ended too, and it is then handed on the
    // same way.
    while (main && !main->walking()) {
        // end is taken before emit and reset, because those drop main.
        const uint64_t end = endOf(*main);
        emit(*main, false);
        main.reset();
        // Inner files that began where the outer one stopped, or go on
        // past it, are files of their own; the others were part of it.
        std::vector<std::unique_ptr<tagFollowed>> outliving;
        for (auto& f : inner)
            if (f->start >= end || f->walking() || endOf(*f) > end)
                outliving.push_back(std::move(f));
        inner.clear();
        if (outliving.empty()) {
            held.reset();
            return;
        }
        main = std::move(outliving.front());
        // The outer file did not take the bytes: they go on for this one.
        if (held) {
            // held began at the outer file's start. The bytes before the new main's start are
            // dropped, so held again begins at heldFrom.
            held->dropFront(main->start - heldFrom);
            heldFrom = main->start;
        }
        for (size_t k = 1; k < outliving.size(); ++k)
            inner.push_back(std::move(outliving[k]));
    }
}

void CThoroughTracker::dropCandidate() {
    // settle hands on the files that ended on their own. Whatever is still walking is emitted as
    // cut off, and the inner files go with it.
    settle();
    if (main)
        emit(*main, true);
    main.reset();
    inner.clear();
    // The segments are cleared because the stream does not run on across the break.
    segments.clear();
    held.reset();
}

void CThoroughTracker::forgetSegmentsBefore(uint64_t at) {
    // The last segment always stays, so noteSectors can still extend it.
    while (segments.size() > 1 &&
           segments.front().at + uint64_t(segments.front().count) * sectorSize <= at)
        segments.pop_front();
}

std::vector<tagFilePiece> CThoroughTracker::piecesOf(uint64_t from, uint64_t length) const {
    std::vector<tagFilePiece> pieces;
    const uint64_t to = from + length;
    for (const tagSegment& s : segments) {
        // With 512-byte sectors, segment {at 1024, sector 500, count 3} and bytes 1300..1900 give
        // first 1300 and last 1900: one piece at sector 500, byte 276, 600 bytes long.
        const uint64_t first = std::max(from, s.at);
        const uint64_t last = std::min(to, s.at + uint64_t(s.count) * sectorSize);
        if (first >= last)
            continue;
        const uint64_t inSegment = first - s.at;
        CPieceReader::append(pieces, s.sector + inSegment / sectorSize,
                             uint32_t(inSegment % sectorSize), last - first, sectorSize);
    }
    return pieces;
}

void CThoroughTracker::emit(const tagFollowed& f, bool cutOff) {
    tagCarvedFile file;
    const CJpegWalker& w = f.walker;
    file.reachedScan = w.reachedScan();
    if (!cutOff && w.state() == CJpegWalker::State::Complete) {
        file.complete = true;
        file.length = w.length();
        file.primaryLength = w.primaryLength();
    } else {
        // A cut-off file ends where the walk had got to, and a broken one ends at its break;
        // either end is limited to dataEnd.
        const uint64_t stop = cutOff ? w.position() : w.breakPosition();
        file.length = std::min(stop, w.dataEnd());
    }
    // A file with no bytes, or with none still found in the segments, is not handed on.
    if (file.length == 0)
        return;
    file.pieces = piecesOf(f.start, file.length);
    if (file.pieces.empty())
        return;
    // The file's place on the volume is the sector and byte of its first piece.
    file.startSector = file.pieces.front().sector;
    file.startByte = file.pieces.front().skip;
    // Only a complete file is checked from its bytes; the others are
    // searched for further pieces on the volume.
    if (file.complete && held && heldFrom == f.start && held->size() >= file.length)
        file.held = std::move(held);
    finished.push_back(std::move(file));
}
