/*
 * Checks the images and file pieces that a resume file lists against the volume before an
 * interrupted sweep is taken up. fitsVolume first checks geometry, position and counts, then
 * builds one CFoundImageCheck. That object checks each thorough-mode piece list with checkPieces
 * and each pending image with check. Both map sectors to clusters through clusterOf and require
 * free clusters through spanIsFree. check also replays the JPEG carving with CJPGFile over the
 * source bytes. checkPieces and replay each resize the one shared buffer for their own reads.
 */
#include "scan/CFoundImageCheck.h"

#include "carve/CJPGFile.h"
#include "volume/CVolumeAccess.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes the carving may read past a sector (a segment header that begins
// at its last bytes); zero when nothing follows.
constexpr uint32_t kSpareBytes = 4;

std::string sectorText(uint64_t sector) {
    return "sector " + std::to_string(sector);
}

} // namespace

// With a zero sector size or cluster count the derived values are zero, which clusterOf and check
// treat as no fit. chunkSectors is 2048 for 512-byte sectors (1 MiB / 512) and at least 1 for
// sectors larger than 1 MiB.
CFoundImageCheck::CFoundImageCheck(CVolumeAccess& volume)
    : access(volume), clusterCount(volume.getClusterCount()), sectorSize(volume.getSectorSize()),
      perCluster(sectorSize ? volume.getClusterSize() / sectorSize : 0),
      lastClusterSector(clusterCount ? volume.clusterToSector(clusterCount - 1) : 0),
      chunkSectors(sectorSize ? std::max<uint32_t>(1, kReadBytes / sectorSize) : 0) {}

// Counts back from the first sector of the last cluster, relying only on clusterToSector. Example:
// perCluster 8, lastClusterSector 1000, last cluster 99. Sector 990 gives back (10+7)/8 = 2, so
// cluster 97. Sector 1010 is 10 past the last cluster's start and so past the end.
bool CFoundImageCheck::clusterOf(uint64_t sector, uint64_t& cluster) const {
    if (clusterCount == 0 || perCluster == 0)
        return false;
    const uint64_t last = clusterCount - 1;
    if (sector >= lastClusterSector) {
        if (sector - lastClusterSector >= perCluster)
            return false; // past the volume's end
        cluster = last;
    } else {
        const uint64_t back = (lastClusterSector - sector + perCluster - 1) / perCluster;
        if (back > last)
            return false;
        cluster = last - back;
    }
    // Clusters before the volume's first data cluster map nowhere sensible.
    const uint64_t first = access.clusterToSector(cluster);
    // The cluster found must really hold sector. Sectors before the data area, which counting back
    // assigns to some low cluster, fail here.
    return first <= sector && sector - first < perCluster;
}

bool CFoundImageCheck::isFreeSector(uint64_t sector) const {
    uint64_t cluster = 0;
    return clusterOf(sector, cluster) && !access.isClusterUsed(cluster);
}

bool CFoundImageCheck::spanIsFree(uint64_t first, uint64_t last, std::string& error) const {
    // Moves a cluster at a time to the next cluster's first sector, so a span of n clusters costs
    // about n lookups rather than one per sector.
    for (uint64_t sector = first; sector <= last;) {
        uint64_t cluster = 0;
        if (!clusterOf(sector, cluster)) {
            error = "lies outside the volume (" + sectorText(sector) + ")";
            return false;
        }
        if (access.isClusterUsed(cluster)) {
            error = "lies over a cluster in use (" + sectorText(sector) + ")";
            return false;
        }
        const uint64_t next = access.clusterToSector(cluster) + perCluster;
        // Stops when the next cluster's start does not lie past sector, so the loop cannot run for
        // ever.
        if (next <= sector)
            break;
        sector = next;
    }
    return true;
}

bool CFoundImageCheck::check(const tagResumeFound& found, std::string& error) {
    const std::string image = "the image at " + sectorText(found.startSector) + " ";
    // endOffset is the index of the last byte within lastSector, so it must be below sectorSize.
    if (sectorSize == 0 || found.endOffset >= sectorSize || found.lastSector < found.startSector) {
        error = image + "ends outside its last sector";
        return false;
    }
    std::string why;
    // The cluster check reads nothing from the source, so it runs before the replay does.
    if (!spanIsFree(found.startSector, found.lastSector, why) || !replay(found, why)) {
        error = image + why;
        return false;
    }
    return true;
}

bool CFoundImageCheck::checkPieces(const std::vector<tagResumePiece>& pieces, bool startsLikeJpeg,
                                   std::string& error) {
    if (sectorSize == 0 || pieces.empty()) {
        error = "names no bytes";
        return false;
    }
    for (const tagResumePiece& piece : pieces) {
        // Computed in 64 bits; lastOffset counts the sectors after piece.sector up to the one
        // holding the last byte. Example: sectorSize 512, skip 500, length 20 gives end 520 and
        // lastOffset 1, so the piece spans two sectors.
        const uint64_t end = uint64_t(piece.skip) + piece.length; // past the last byte
        const uint64_t lastOffset = (end - 1) / sectorSize;
        // The second test keeps piece.sector + lastOffset from wrapping past the largest sector
        // number.
        if (piece.skip >= sectorSize || piece.sector > UINT64_MAX - lastOffset) {
            error = "has a piece outside the volume (sector " + std::to_string(piece.sector) + ")";
            return false;
        }
        std::string why;
        if (!spanIsFree(piece.sector, piece.sector + lastOffset, why)) {
            error = "has a piece that " + why;
            return false;
        }
    }
    if (!startsLikeJpeg)
        return true;
    // One sector plus spare bytes, enough to look at the first piece's opening bytes.
    buffer.resize(size_t(sectorSize) + kSpareBytes);
    const tagResumePiece& first = pieces.front();
    static constexpr unsigned char kStart[] = {0xFF, 0xD8, 0xFF};
    if (!access.readSectors(first.sector, first.sector, buffer.data())) {
        error = "cannot be read from the source (sector " + std::to_string(first.sector) + ")";
        return false;
    }
    // The three signature bytes must lie inside the first sector after skip and inside the piece's
    // own length.
    if (first.skip + sizeof kStart > sectorSize || first.length < sizeof kStart ||
        std::memcmp(buffer.data() + first.skip, kStart, sizeof kStart) != 0) {
        error = "does not begin with a JPEG start signature";
        return false;
    }
    return true;
}

// Replays the carving in chunks of chunkSectors. When more of the stretch follows a chunk, one
// extra sector is read, so the carver can look past a sector's end as it does during the sweep.
// Reaching lastSector without a Complete verdict fails.
bool CFoundImageCheck::replay(const tagResumeFound& found, std::string& error) {
    buffer.resize((size_t(chunkSectors) + 1) * sectorSize + kSpareBytes);
    // The sweep reads on past the image only within the same free stretch.
    const bool followed =
        found.lastSector + 1 > found.lastSector && isFreeSector(found.lastSector + 1);
    CJPGFile file;
    file.startSector = found.startSector;
    for (uint64_t first = found.startSector; first <= found.lastSector;) {
        const uint64_t count = std::min<uint64_t>(chunkSectors, found.lastSector - first + 1);
        const uint64_t last = first + count - 1;
        const bool more = last < found.lastSector || followed;
        // Zeroes everything after the chunk's sectors, so bytes past the image read as zeros
        // unless the next sector is actually read.
        std::memset(buffer.data() + count * sectorSize, 0, buffer.size() - count * sectorSize);
        if (!access.readSectors(first, last + (more ? 1 : 0), buffer.data())) {
            error = "cannot be read from the source (" + sectorText(first) + " on)";
            return false;
        }
        for (uint64_t sector = first; sector <= last; ++sector) {
            const unsigned char* bytes = buffer.data() + (sector - first) * sectorSize;
            // The first sector must carry a start signature. A signature in any later sector means
            // the sweep would have begun a new image there.
            const bool start = CJPGFile::hasStartSignature(bytes);
            if (sector == found.startSector && !start) {
                error = "does not begin with a JPEG start signature";
                return false;
            }
            if (sector != found.startSector && start) {
                error = "holds another image's start (" + sectorText(sector) + ")";
                return false;
            }
            // Complete counts only on lastSector at exactly the recorded endOffset. Ending earlier
            // or at another byte fails, and GiveUp fails at once.
            switch (file.testSector(sector, bytes, sectorSize)) {
            case CBaseFile::Verdict::GiveUp:
                error = "is not a JPEG file the sweep would find (its header breaks off)";
                return false;
            case CBaseFile::Verdict::Complete:
                if (sector == found.lastSector && file.endOffset == found.endOffset)
                    return true;
                error = "does not end where the JPEG file there ends (" + sectorText(sector) + ")";
                return false;
            case CBaseFile::Verdict::Continue:
                break;
            }
        }
        first = last + 1;
    }
    error = "is not a whole JPEG file (no end marker where it ends)";
    return false;
}

// The cheap checks come first: geometry, position, counts and total bytes. Only then are pieces
// and images checked against the source.
bool CFoundImageCheck::fitsVolume(const tagResumeState& s, CVolumeAccess& access,
                                  std::string& error) {
    if (s.clusterCount != access.getClusterCount() || s.clusterSize != access.getClusterSize()) {
        error = "the volume's geometry is not the one the interrupted sweep read";
        return false;
    }
    const uint32_t sectorSize = access.getSectorSize();
    const uint64_t perCluster = sectorSize ? s.clusterSize / sectorSize : 0;
    if (!s.sweepDone) {
        // clusterToSector is called only for an index inside the volume. The position must then
        // lie in a free cluster other than 0, within that cluster's sectors.
        const uint64_t first =
            s.nextCluster < s.clusterCount ? access.clusterToSector(s.nextCluster) : 0;
        if (s.nextCluster == 0 || s.nextCluster >= s.clusterCount ||
            access.isClusterUsed(s.nextCluster) || s.nextSector < first ||
            s.nextSector - first >= perCluster) {
            error = "its position is not a free sector of the volume";
            return false;
        }
    }
    // Every image takes a sector at least.
    const uint64_t sectors = s.clusterCount * perCluster;
    if (s.pending.size() > sectors || s.writtenBefore > sectors - s.pending.size()) {
        error = "it counts more images than the volume could hold";
        return false;
    }
    CFoundImageCheck images(access);
    const tagResumeThorough& t = s.thorough;
    // nextByte is a byte within a sector, so it must be below sectorSize.
    if (t.on && (t.nextByte >= sectorSize || t.photos.size() > sectors || t.duplicates > sectors ||
                 t.kept.size() > sectors)) {
        error = "its thorough sweep's counts or position do not fit the volume";
        return false;
    }
    // Every piece is checked cluster by cluster: the files it holds may
    // overlap a little (a partial file and the photo written over it), not
    // add up to many times the volume.
    const uint64_t budget = sectors * sectorSize * 4;
    uint64_t total = 0;
    auto add = [&](const std::vector<tagResumePiece>& pieces) {
        for (const tagResumePiece& piece : pieces)
            total = std::min(total + std::min<uint64_t>(piece.length, budget + 1), budget + 1);
    };
    for (const auto& photo : t.photos)
        add(photo);
    for (const auto& partial : t.partials)
        add(partial);
    for (const tagResumeKept& kept : t.kept)
        add(kept.pieces);
    if (total > budget) {
        error = "its thorough sweep holds more bytes than the volume could";
        return false;
    }
    // Pieces are checked only after the total has passed, so a list of absurd size is refused
    // before any cluster lookups or reads.
    for (const auto& photo : t.photos)
        if (!images.checkPieces(photo, true, error)) {
            error = "it lists a photo the sweep did not find: it " + error;
            return false;
        }
    for (const auto& partial : t.partials)
        if (!images.checkPieces(partial, false, error)) {
            error = "it lists a partial file the sweep did not find: it " + error;
            return false;
        }
    for (const tagResumeKept& kept : t.kept)
        if (!images.checkPieces(kept.pieces, false, error)) {
            error = "it lists a photo kept that the sweep did not find: it " + error;
            return false;
        }
    for (const tagResumeFound& found : s.pending) {
        if (!images.check(found, error)) {
            error = "it lists an image the sweep did not find: " + error;
            return false;
        }
        // Before the sweep ended, each pending image must start before the position it had
        // reached.
        if (!s.sweepDone && found.startSector >= s.nextSector) {
            error = "it lists an image at sector " + std::to_string(found.startSector) +
                    ", which the sweep had not reached";
            return false;
        }
    }
    return true;
}
