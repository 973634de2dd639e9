// Real photos swept and written whole wherever their end marker falls in
// their last sector.
#include "CJpegMaker.h"
#include "CMemoryVolumeAccess.h"
#include "CRecordingFrontEnd.h"
#include "CTempDir.h"
#include "scan/CScanner.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

constexpr uint32_t kSector = 512;

} // namespace

// Real photos whose length is 1, 2, 3, 511 and 512 bytes past a multiple
// of the sector size (a comment segment pads each to its length): every one
// is found and written byte for byte, the first two with their end marker
// at the start of their last sector.
TEST(EndMarkerPhotos, PhotosEndingAnywhereInTheirLastSectorAreRecoveredWhole) {
    CTempDir out;
    CMemoryVolumeAccess volume(400, 1);
    struct Placed {
        uint32_t sector;
        std::vector<unsigned char> bytes;
    };
    std::vector<Placed> placed;
    uint32_t sector = 10;
    uint32_t seed = 1;
    for (uint32_t past : {1u, 2u, 3u, 511u, 512u}) {
        CJpegMaker::tagStyle style;
        style.segments = {{0xFE, {}}};
        const size_t bare =
            CJpegMaker::make(CJpegMaker::Kind::Jfif, 64, 48, seed, 85, style).size();
        style.segments[0].second.assign((past + 2 * kSector - bare % kSector) % kSector, 'p');
        auto photo = CJpegMaker::make(CJpegMaker::Kind::Jfif, 64, 48, seed++, 85, style);
        ASSERT_EQ((photo.size() - 1) % kSector + 1, past);
        volume.put(sector, photo);
        placed.push_back({sector, photo});
        sector += uint32_t(photo.size() / kSector) + 3; // zeros between the photos
    }
    CRecordingFrontEnd ui(out.path());
    CScanner scanner(&volume);
    scanner.sweep(&ui);
    scanner.recoverAll();
    EXPECT_EQ(scanner.filesFound(), placed.size());
    for (const auto& p : placed) {
        const std::string name = std::to_string(p.sector + 1982) + ".jpg";
        const bool written = std::filesystem::exists(out.file(name));
        EXPECT_TRUE(written && CTempDir::readFile(out.file(name)) == p.bytes)
            << name << ", " << p.bytes.size() % kSector << " bytes past a sector";
    }
}
