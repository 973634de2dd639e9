// libFuzzer target: the resume file's reader over arbitrary text, as it
// comes and with a digest line that fits it (so that the fields behind the
// digest check are read too). What it accepts is written back the same way
// and read back to the same state; its found images are then checked
// against a small volume holding two photos and a cluster in use, and a
// state that fits it may list those photos only, exactly as they lie.
#include "CJpegMaker.h"
#include "CMemoryVolumeAccess.h"
#include "output/CResumeFile.h"
#include "output/CSha256.h"
#include "scan/CFoundImageCheck.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr uint32_t kClusters = 64;
constexpr uint32_t kSectorsPerCluster = 4;
constexpr uint32_t kSector = 512;

struct tagVolume {
    CMemoryVolumeAccess access{kClusters, kSectorsPerCluster, kSector};
    std::vector<tagResumeFound> photos;

    tagVolume() {
        uint32_t seed = 1;
        for (uint32_t sector : {8u, 24u}) {
            const auto photo = CJpegMaker::make(CJpegMaker::Kind::Jfif, 48, 48, seed++);
            access.put(sector, photo);
            photos.push_back({sector, sector + (photo.size() - 1) / kSector,
                              uint32_t((photo.size() - 1) % kSector)});
        }
        access.used.insert(20);
    }
};

void checkAgainstVolume(tagResumeState state) {
    static tagVolume volume;
    state.clusterCount = kClusters;
    state.clusterSize = kSectorsPerCluster * kSector;
    std::string error;
    if (!CFoundImageCheck::fitsVolume(state, volume.access, error))
        return;
    for (const tagResumeFound& found : state.pending) {
        bool known = false;
        for (const tagResumeFound& photo : volume.photos)
            known = known ||
                    (found.startSector == photo.startSector &&
                     found.lastSector == photo.lastSector && found.endOffset == photo.endOffset);
        if (!known)
            std::abort();
    }
}

void readBack(const std::string& text) {
    tagResumeState state;
    std::string error;
    if (!CResumeFile::parse(text, state, error))
        return;
    const std::string again = CResumeFile::compose(state);
    tagResumeState reread;
    if (!CResumeFile::parse(again, reread, error) || CResumeFile::compose(reread) != again)
        std::abort();
    checkAgainstVolume(state);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    readBack(text);
    readBack(text + "sha256 " + CSha256::of(data, size) + "\n");
    return 0;
}
