#pragma once

#include "carve/CBaseFile.h"
#include "carve/CCarver.h"
#include "carve/CDecodeWorker.h"
#include "carve/CFreeSpaceMap.h"
#include "carve/CThoroughTracker.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

class CVolumeAccess;

// The thorough carving mode: the sector stream goes through the structure
// walk (CThoroughTracker); every file that completes is decoded on the
// decode worker, and only the ones that decode become photos. A file that
// breaks off in its image data, or does not decode, is looked for a second
// piece of (CTwoPieceSearch). Files that are cut short, break off or do
// not decode are kept as partial files when asked for. A photo equal to one found before is
// counted, not kept. After the sweep, the deleted files the file system
// still lists in free clusters (an NTFS volume's MFT records) that begin
// with FF D8 FF are decoded in their listed pieces too: one that decodes
// to its end marker at its recorded size takes the place of the carved
// photo or partial file with the same start, which the record shows to be
// a guess of the same photo. Everything but the decoding runs on the sweep
// thread.
class CThoroughCarver : public CCarver {
public:
    // A photo of at most this many bytes keeps the bytes its decoding read
    // (keepBytes), while the photos holding bytes hold no more than
    // kHeldBytesLimit in all; the others are read again to be written.
    static constexpr uint64_t kKeptPhotoLimit = 64ull << 20;
    static constexpr uint64_t kHeldBytesLimit = 256ull << 20;
    // The bytes the sweep read of the files followed and queued, held so
    // that their checks do not read the volume again; a file that finds
    // no room is read again.
    static constexpr uint64_t kSweptBytesLimit = 64ull << 20;

    // hooks: the front end's stop request, and a call on the sweep thread
    // for every new photo. keepBytes: photos come with their bytes in hand
    // (CBaseFile::bytesInHand) within the limits above, for a caller that
    // writes and drops them as they come. decodeThreads: the threads that
    // decode (0: one for each processor); the photos are the same for any
    // number. The environment variable kDecodePixelsVariable set to 1 makes
    // every check decode the pixels (CJpegValidator::decodePixels), which
    // the benchmarks compare with.
    CThoroughCarver(CVolumeAccess* access, uint32_t sectorSize, bool keepPartial, tagHooks hooks,
                    bool keepBytes = false, uint32_t decodeThreads = 0);
    static constexpr const char* kDecodePixelsVariable = "VALLORA_DECODE_PIXELS";
    ~CThoroughCarver();

    bool followsOverGaps() const override { return true; }
    bool photosInHand() const override { return false; }
    bool resumable() const override { return true; }
    // Waits for the files queued (the photos proven meanwhile are taken
    // before checkpoint), when the file followed began on its own.
    bool settleForCheckpoint() override;
    void checkpoint(tagCarveCheckpoint& point) override;
    void takeUp(const tagCarveCheckpoint& point) override;
    void feedSector(uint64_t sector, const unsigned char* bytes) override;
    void feedSectors(uint64_t first, uint64_t count, const unsigned char* bytes) override;
    void breakStream() override;
    // Waits until the queued files are decoded. An abandon request cancels
    // the decoding instead.
    void finish() override;
    const CBaseFile* followed() const override { return nullptr; }
    // holdListed: a photo a deleted file the volume lists may replace once
    // it decodes (mayBeReplaced) stays, without its bytes in hand (it is
    // read again when written).
    void takePhotos(std::vector<std::unique_ptr<CBaseFile>>& taken, bool holdListed) override;
    std::vector<std::unique_ptr<CBaseFile>> takePartials() override;
    uint32_t duplicatesSkipped() const override { return duplicates; }

private:
    // True when a deleted file the volume lists begins where photo does:
    // once it decodes it takes the photo's place (finish). The list is
    // read on the first call.
    bool mayBeReplaced(const CBaseFile& photo);
    void handOn();
    // Queues the listed deleted files that begin like a JPEG.
    void offerListedFiles();
    bool beginsLikeJpeg(uint64_t sector);
    // A listed photo that decodes: replaces what was carved at its start.
    void takeListedPhoto(tagCheckedFile& checked);
    void submit(const tagCarvedFile& file);
    void collect();
    void keepPartial(const tagCarvedFile& file);
    std::unique_ptr<CBaseFile> placeOf(const tagCarvedFile& file) const;
    // A new photo, with its bytes while the photos' bytes stay in bounds.
    void addPhoto(tagCheckedFile& checked);
    bool abandoned();

    CVolumeAccess* access;
    uint32_t sectorSize;
    bool keepPartials;
    tagHooks hooks;
    // Photos, in the order they were proven, and partial files.
    std::vector<std::unique_ptr<CBaseFile>> photos;
    std::vector<std::unique_ptr<CBaseFile>> partials;
    uint32_t duplicates = 0;
    CByteBudget sweptBytes{kSweptBytesLimit}; // before the tracker and worker that use it
    CThoroughTracker tracker;
    CFreeSpaceMap freeSpace;
    std::unique_ptr<CDecodeWorker> worker;
    // First sectors of the listed deleted files (mayBeReplaced).
    std::set<uint64_t> listedStarts;
    bool listedStartsRead = false;
    // The listed deleted files were offered (a sweep taken up after that).
    bool listedOffered = false;
};
