#include "carve/CDefaultCarver.h"

CDefaultCarver::CDefaultCarver(uint32_t sectorSize, tagHooks hooks)
    : sectorSize(sectorSize), tracker(sectorSize), hooks(std::move(hooks)) {}

void CDefaultCarver::feedSector(uint64_t sector, const unsigned char* bytes) {
    if (tracker.feedSector(sector, bytes))
        hooks.onPhoto();
}

void CDefaultCarver::feedSectors(uint64_t first, uint64_t count, const unsigned char* bytes) {
    // The buffer is far larger than the caches, and only each sector's first
    // bytes are usually looked at: fetch them ahead of the test (the sector
    // behind the last one is readable too).
    constexpr uint64_t kAhead = 16;
    for (uint64_t k = 0; k < count; ++k) {
        if (k + kAhead <= count)
            __builtin_prefetch(bytes + size_t(k + kAhead) * sectorSize);
        feedSector(first + k, bytes + size_t(k) * sectorSize);
    }
}

void CDefaultCarver::breakStream() {
    tracker.dropCandidate();
}

void CDefaultCarver::takePhotos(std::vector<std::unique_ptr<CBaseFile>>& photos, bool) {
    for (auto& photo : tracker.foundFiles)
        photos.push_back(std::move(photo));
    tracker.foundFiles.clear();
}
