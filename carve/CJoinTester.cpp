/*
 * Decodes candidate joins of pieces with the entropy decoder. It resumes from decoder snapshots
 * kept at chosen offsets instead of starting each join from byte zero. test picks the latest kept
 * snapshot whose earlier pieces match the join, restores it (or resets the decoder), and feeds
 * bytes from the piece reader. It pauses at each requested offset to keep a snapshot there. keep
 * skips duplicates found by find and evicts by the used stamp, which both keep and test advance
 * from one clock.
 */
#include "carve/CJoinTester.h"

#include <algorithm>

namespace {

// Pieces match only element by element on sector, skip and length, so the same bytes split into
// pieces differently count as different.
bool samePieces(const std::vector<tagFilePiece>& a, const std::vector<tagFilePiece>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const tagFilePiece& x, const tagFilePiece& y) {
                          return x.sector == y.sector && x.skip == y.skip && x.length == y.length;
                      });
}

} // namespace

CJoinTester::CJoinTester(CPieceReader::Reader reader, uint32_t sectorSize,
                         const std::atomic<bool>* cancel)
    : input(std::move(reader), sectorSize), sectorSize(sectorSize), cancel(cancel) {}

// The slice of pieces before at is built lazily, only once some kept entry sits at the same
// offset, and then reused for every entry there.
const CJoinTester::tagKept* CJoinTester::find(const std::vector<tagFilePiece>& pieces,
                                              uint64_t at) const {
    std::vector<tagFilePiece> before;
    bool sliced = false;
    for (const tagKept& entry : kept) {
        if (entry.at != at)
            continue;
        if (!sliced) {
            before = CPieceReader::slice(pieces, 0, at, sectorSize);
            sliced = true;
        }
        if (samePieces(entry.before, before))
            return &entry;
    }
    return nullptr;
}

// Picks the matching entry with the largest offset not past length; an entry exactly at length
// counts, and entries not later than the current best are skipped before their costly slice.
const CJoinTester::tagKept* CJoinTester::latestFor(const std::vector<tagFilePiece>& pieces,
                                                   uint64_t length) const {
    const tagKept* best = nullptr;
    for (const tagKept& entry : kept) {
        if (entry.at > length || (best && entry.at <= best->at))
            continue;
        if (samePieces(entry.before, CPieceReader::slice(pieces, 0, entry.at, sectorSize)))
            best = &entry;
    }
    return best;
}

void CJoinTester::keep(const std::vector<tagFilePiece>& pieces, uint64_t at) {
    if (find(pieces, at))
        return;
    // At the bound, the entry with the smallest stamp goes: the one least recently stored or
    // resumed from.
    if (kept.size() >= kMaxKept) {
        auto oldest =
            std::min_element(kept.begin(), kept.end(),
                             [](const tagKept& a, const tagKept& b) { return a.used < b.used; });
        kept.erase(oldest);
    }
    kept.push_back(
        {at, CPieceReader::slice(pieces, 0, at, sectorSize), decoder.snapshot(), ++clock});
}

bool CJoinTester::faultsBefore(const std::vector<tagFilePiece>& pieces, uint64_t at) const {
    const tagKept* entry = find(pieces, at);
    // A snapshot can be kept right after the feed that produced a verdict, so any verdict other
    // than NeedsMore, Complete included, makes this true.
    return entry && entry->state.result.verdict != tagEntropyResult::Verdict::NeedsMore;
}

std::optional<CJoinTester::tagOutcome> CJoinTester::test(const std::vector<tagFilePiece>& pieces,
                                                         uint64_t length,
                                                         const std::vector<uint64_t>& keepAt) {
    ++tested;
    uint64_t at = 0;
    if (const tagKept* from = latestFor(pieces, length)) {
        decoder.restore(from->state);
        at = from->at;
        from->used = ++clock;
    } else {
        decoder.reset();
    }
    // Only offsets after the resume point and up to length can be reached; they are sorted and
    // deduplicated so the feed loop meets each once, in order.
    std::vector<uint64_t> stops;
    for (uint64_t offset : keepAt)
        if (offset > at && offset <= length)
            stops.push_back(offset);
    std::sort(stops.begin(), stops.end());
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
    size_t nextStop = 0;

    const std::vector<tagFilePiece> rest = CPieceReader::slice(pieces, at, length - at, sectorSize);
    input.start(rest, length - at);
    using Verdict = tagEntropyResult::Verdict;
    while (decoder.result().verdict == Verdict::NeedsMore) {
        if (cancelled())
            return std::nullopt;
        const unsigned char* data = nullptr;
        size_t count = 0;
        // A failed read ends the test with no outcome; an empty read means the join's bytes ran
        // out and falls to the verdict below.
        if (!input.next(data, count))
            return std::nullopt;
        if (count == 0)
            break;
        // Fed up to each offset to keep the state at, then on.
        for (size_t used = 0; used < count && decoder.result().verdict == Verdict::NeedsMore;) {
            size_t n = count - used;
            // Each feed is clipped at the next stop: at 1000 with 4096 bytes and a stop at 3000,
            // 2000 bytes go in, the state is kept, then 2096 more.
            if (nextStop < stops.size())
                n = size_t(std::min<uint64_t>(n, stops[nextStop] - at));
            decoder.feed(CByteView(data + used, n));
            fed += n;
            used += n;
            at += n;
            while (nextStop < stops.size() && stops[nextStop] == at)
                keep(pieces, stops[nextStop++]);
        }
    }
    const tagEntropyResult& result = decoder.result();
    tagOutcome outcome;
    switch (result.verdict) {
    case Verdict::NeedsMore:
        outcome.upTo = length;
        break;
    case Verdict::Complete:
        // An end marker before the last byte given is not a decode: upTo is then that earlier
        // offset.
        outcome.decodes = result.offset == length;
        outcome.upTo = std::min(result.offset, length);
        break;
    case Verdict::Corrupt:
        outcome.upTo = result.offset;
        break;
    default:
        outcome.undecided = true;
        outcome.upTo = length;
        break;
    }
    return outcome;
}
