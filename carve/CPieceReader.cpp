/*
 * Reads a file that lies in pieces on the volume, in order. start records the piece list, the
 * length and optional held bytes. Each next call then returns one run of bytes within a single
 * piece, taken from the held bytes while they last or read as whole sectors into the buffer. slice
 * and append build piece lists, and append merges a piece that directly continues the last one.
 */
#include "carve/CPieceReader.h"

#include <algorithm>

CPieceReader::CPieceReader(Reader reader, uint32_t sectorSize, size_t chunkBytes)
    : reader(std::move(reader)), sectorSize(sectorSize) {
    // At least two sectors, so a run that starts partway into a sector still fits. For example,
    // 256 KiB with 512-byte sectors gives 512 sectors.
    const size_t sectors = std::max<size_t>(2, chunkBytes / sectorSize);
    buffer.resize(sectors * sectorSize);
}

void CPieceReader::start(const std::vector<tagFilePiece>& pieces, uint64_t length,
                         const CHeldBytes* heldBytes) {
    list = &pieces;
    held = heldBytes;
    done = 0;
    index = 0;
    within = 0;
    remaining = length;
}

bool CPieceReader::next(const unsigned char*& data, size_t& count) {
    count = 0;
    // Exhausted pieces are skipped, and zero-length ones are passed over this way.
    while (list && index < list->size() && within >= (*list)[index].length) {
        ++index;
        within = 0;
    }
    if (!list || remaining == 0 || index >= list->size())
        return true;
    const tagFilePiece& piece = (*list)[index];
    // For example, skip 100 and within 1000 with 512-byte sectors give at 1100: two sectors past
    // piece.sector, at offset 76.
    const uint64_t at = uint64_t(piece.skip) + within; // from the piece's first sector
    const uint64_t sector = piece.sector + at / sectorSize;
    const uint32_t skip = uint32_t(at % sectorSize);
    uint64_t n = std::min(piece.length - within, remaining);
    // done indexes the held bytes, and together limits the run to what they hold contiguously.
    if (held && done < held->size()) {
        size_t together = 0;
        data = held->at(done, together);
        n = std::min<uint64_t>(n, together);
    } else {
        n = std::min<uint64_t>(n, buffer.size() - skip);
        // The sector count is rounded up. For example, skip 76 and n 1000 give (76+1000+511)/512 =
        // 3 sectors. The earlier limit keeps this within the buffer.
        const uint32_t sectors = uint32_t((skip + n + sectorSize - 1) / sectorSize);
        if (!reader(sector, sector + sectors - 1, buffer.data()))
            return false;
        data = buffer.data() + skip;
    }
    chunkSector = sector;
    chunkSkip = skip;
    count = size_t(n);
    within += n;
    remaining -= n;
    done += n;
    return true;
}

std::vector<tagFilePiece> CPieceReader::slice(const std::vector<tagFilePiece>& pieces,
                                              uint64_t from, uint64_t length, uint32_t sectorSize) {
    std::vector<tagFilePiece> out;
    for (const tagFilePiece& piece : pieces) {
        if (length == 0)
            break;
        // Pieces that lie wholly before from are skipped, and from shrinks by their length.
        if (from >= piece.length) {
            from -= piece.length;
            continue;
        }
        const uint64_t at = piece.skip + from;
        const uint64_t n = std::min(piece.length - from, length);
        append(out, piece.sector + at / sectorSize, uint32_t(at % sectorSize), n, sectorSize);
        from = 0;
        length -= n;
    }
    return out;
}

void CPieceReader::append(std::vector<tagFilePiece>& pieces, uint64_t sector, uint32_t skip,
                          uint64_t length, uint32_t sectorSize) {
    if (length == 0)
        return;
    if (!pieces.empty()) {
        const tagFilePiece& last = pieces.back();
        // Both ends are compared as absolute byte positions (sector times size plus skip), so
        // pieces join even across sector boundaries.
        const uint64_t end = uint64_t(last.sector) * sectorSize + last.skip + last.length;
        if (end == uint64_t(sector) * sectorSize + skip) {
            pieces.back().length += length;
            return;
        }
    }
    pieces.push_back({sector, skip, length});
}
