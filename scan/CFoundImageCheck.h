#pragma once

#include "output/CResumeFile.h"

#include <cstdint>
#include <string>
#include <vector>

class CVolumeAccess;

// Whether an image a resume file lists as found and not written is the one
// the sweep finds there: it lies in free clusters of the volume, one stretch
// of them, and the carving, replayed over the source from its first sector,
// sees a start signature there, no other start after it, and ends exactly
// at its last sector and byte. A forged line can therefore only name a
// photo the sweep would have written anyway, never other bytes of the source.
class CFoundImageCheck {
public:
    // Bytes read at once while the carving is replayed.
    static constexpr uint32_t kReadBytes = 1u << 20;

    // False with the reason when a resume file's state does not fit the
    // volume as built (another geometry, a position outside it or on a used
    // cluster, more images than it could hold, an image that is not the one
    // the sweep finds at its place: check). Reads every listed image.
    static bool fitsVolume(const tagResumeState& state, CVolumeAccess& access, std::string& error);

    explicit CFoundImageCheck(CVolumeAccess& access);
    // False with the reason (in the volume's sector numbers) when found is
    // not what the sweep would have found.
    bool check(const tagResumeFound& found, std::string& error);
    // False with the reason when a file the thorough mode held does not lie
    // in free clusters of the volume, piece by piece, or (a photo,
    // startsLikeJpeg) does not begin with FF D8 FF.
    bool checkPieces(const std::vector<tagResumePiece>& pieces, bool startsLikeJpeg,
                     std::string& error);

private:
    // The cluster holding sector; false when no cluster of the volume does.
    bool clusterOf(uint64_t sector, uint64_t& cluster) const;
    // True when sector lies in a free cluster of the volume.
    bool isFreeSector(uint64_t sector) const;
    // Every sector from first to last lies in free clusters.
    bool spanIsFree(uint64_t first, uint64_t last, std::string& error) const;
    bool replay(const tagResumeFound& found, std::string& error);

    CVolumeAccess& access;
    uint64_t clusterCount;
    uint32_t sectorSize;
    uint64_t perCluster;
    uint64_t lastClusterSector; // the first sector of the volume's last cluster
    uint32_t chunkSectors;
    std::vector<unsigned char> buffer;
};
