/*
 * Drives a thorough carve over a volume sweep. Fed sectors go to the tracker, which follows JPEG
 * candidates. Files it finishes are submitted to a background decode worker, or kept as partials
 * when they broke off before the image data. collect sorts the worker's verdicts into photos,
 * partials and a duplicate count. finish also offers the volume's listed deleted files that start
 * like a JPEG, and one that decodes takes the place of a carve at the same start. checkpoint and
 * takeUp save and restore the tracker position, kept photos and found places.
 */
#include "carve/CThoroughCarver.h"

#include "volume/CVolumeAccess.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>

namespace {

// The interval for every wait loop, which is also how often a stop request is noticed there.
constexpr std::chrono::milliseconds kPollEvery(50);

} // namespace

// The worker keeps up to kKeptPhotoLimit photos only when keepBytes is set, and none otherwise.
CThoroughCarver::CThoroughCarver(CVolumeAccess* access, uint32_t sectorSize, bool keepPartial,
                                 tagHooks hooks, bool keepBytes, uint32_t decodeThreads)
    : access(access), sectorSize(sectorSize), keepPartials(keepPartial), hooks(std::move(hooks)),
      tracker(sectorSize, &sweptBytes), freeSpace(access) {
    // Positioned reads: the worker may read while the sweep reads.
    auto reader = [access](uint64_t first, uint64_t last, void* buffer) {
        return access->readSectors(first, last, buffer);
    };
    tagDecodeSettings decoding;
    decoding.threads = decodeThreads;
    const char* pixels = std::getenv(kDecodePixelsVariable);
    // Pixel decoding is on only when the variable is exactly "1".
    decoding.decodePixels = pixels && std::string_view(pixels) == "1";
    worker = std::make_unique<CDecodeWorker>(reader, sectorSize, &freeSpace,
                                             keepBytes ? kKeptPhotoLimit : 0, decoding);
}

CThoroughCarver::~CThoroughCarver() = default;

// On an abandon request the worker is cancelled, and callers stop waiting on it.
bool CThoroughCarver::abandoned() {
    if (hooks.stopRequest() != StopRequest::Abandon)
        return false;
    worker->cancel();
    return true;
}

void CThoroughCarver::feedSector(uint64_t sector, const unsigned char* bytes) {
    tracker.feedSector(sector, bytes);
    if (!tracker.finished.empty())
        handOn();
    if (worker->hasResults())
        collect();
}

void CThoroughCarver::feedSectors(uint64_t first, uint64_t count, const unsigned char* bytes) {
    tracker.feedSectors(first, count, bytes);
    if (!tracker.finished.empty())
        handOn();
    if (worker->hasResults())
        collect();
}

// Drops the candidate being followed, then hands on whatever the tracker has finished.
void CThoroughCarver::breakStream() {
    tracker.dropCandidate();
    handOn();
}

void CThoroughCarver::handOn() {
    for (const tagCarvedFile& file : tracker.finished) {
        // A file that broke off in its image data may have a second piece.
        if (!file.complete && !file.reachedScan) {
            keepPartial(file);
            continue;
        }
        submit(file);
    }
    tracker.finished.clear();
}

void CThoroughCarver::submit(const tagCarvedFile& file) {
    // A full queue holds the sweep back until the worker catches up.
    while (!worker->trySubmit(file)) {
        if (abandoned())
            break;
        worker->waitForChange(kPollEvery);
        collect();
    }
}

bool CThoroughCarver::mayBeReplaced(const CBaseFile& photo) {
    // The listed records are read once, on the first call, and only the start sector of each
    // file's first run is kept.
    if (!listedStartsRead) {
        listedStartsRead = true;
        // A stopped sweep reads no records (finish offers none then either).
        access->forEachListedDeletedFile([&](const tagListedFile& listed) {
            if (hooks.stopRequest() != StopRequest::Running)
                return false;
            if (!listed.runs.empty())
                listedStarts.insert(access->clusterToSector(listed.runs[0].first));
            return true;
        });
    }
    // Only a carve that starts on a sector boundary can match a listed file's start.
    return photo.startByte == 0 && listedStarts.count(photo.startSector) != 0;
}

void CThoroughCarver::offerListedFiles() {
    const uint64_t clusterBytes = access->getClusterSize();
    // A sweep that was stopped writes what it found: the records are not read.
    access->forEachListedDeletedFile([&](const tagListedFile& listed) {
        if (hooks.stopRequest() != StopRequest::Running)
            return false;
        // Only listed files whose first sector begins FF D8 FF are offered.
        if (listed.runs.empty() || !beginsLikeJpeg(access->clusterToSector(listed.runs[0].first)))
            return true;
        tagCarvedFile file;
        file.startSector = access->clusterToSector(listed.runs[0].first);
        file.length = file.primaryLength = listed.length;
        // Listed files are trusted in structure: complete, with their scan reached.
        file.complete = file.reachedScan = file.listed = true;
        uint64_t left = listed.length;
        // Runs are cut to the listed length. For example, 4096-byte clusters, length 10000 and
        // runs of 2 and 3 clusters give 8192 bytes and then 1808.
        for (const auto& [first, clusters] : listed.runs) {
            if (left == 0)
                break;
            const uint64_t take = std::min(left, clusters * clusterBytes);
            CPieceReader::append(file.pieces, access->clusterToSector(first), 0, take, sectorSize);
            left -= take;
        }
        submit(file);
        return true;
    });
}

bool CThoroughCarver::beginsLikeJpeg(uint64_t sector) {
    std::vector<unsigned char> bytes(sectorSize);
    static constexpr unsigned char kStart[] = {0xFF, 0xD8, 0xFF};
    return sectorSize >= sizeof kStart && access->readSectors(sector, sector, bytes.data()) &&
           std::equal(std::begin(kStart), std::end(kStart), bytes.begin());
}

void CThoroughCarver::addPhoto(tagCheckedFile& checked) {
    std::unique_ptr<CBaseFile> photo = placeOf(checked.file);
    // A photo keeps its bytes only while the total held across all photos stays within
    // kHeldBytesLimit. Otherwise it is added without them.
    uint64_t held = 0;
    for (const auto& kept : photos)
        held += kept->bytesInHand.size();
    if (held + checked.bytes.size() <= kHeldBytesLimit)
        photo->bytesInHand = std::move(checked.bytes);
    photos.push_back(std::move(photo));
}

void CThoroughCarver::takeListedPhoto(tagCheckedFile& checked) {
    const tagCarvedFile& file = checked.file;
    auto sameStart = [&](const std::unique_ptr<CBaseFile>& carved) {
        return carved->startSector == file.startSector && carved->startByte == 0;
    };
    // A decoded listed file takes the place of any carve, and any partial, that starts at the same
    // sector at byte 0.
    const bool replaces = std::erase_if(photos, sameStart) > 0;
    std::erase_if(partials, sameStart);
    addPhoto(checked);
    if (!replaces) // the found count already holds the carved one
        hooks.onPhoto();
}

bool CThoroughCarver::settleForCheckpoint() {
    // No checkpoint is taken while the tracker's state cannot be taken up. Otherwise it waits
    // until the worker is idle, so no submitted file is left out of the saved places.
    if (!tracker.canBeTakenUp())
        return false;
    while (!worker->idle()) {
        if (abandoned())
            return false;
        worker->waitForChange(kPollEvery);
        collect();
    }
    collect();
    return true;
}

namespace {

std::vector<tagFilePiece> piecesOfPlace(const CBaseFile& file, uint32_t sectorSize) {
    if (!file.pieces.empty())
        return file.pieces;
    // For example, start sector 10 at byte 100 and last sector 12 ending at offset 49, with
    // 512-byte sectors, give 2*512+49+1-100 = 974 bytes.
    const uint64_t length =
        (file.lastSector - file.startSector) * sectorSize + file.endOffset + 1 - file.startByte;
    return {{file.startSector, file.startByte, length}};
}

} // namespace

void CThoroughCarver::checkpoint(tagCarveCheckpoint& point) {
    point.following = tracker.following();
    // A start position is saved only while the tracker is following a file.
    if (point.following) {
        const tagFilePiece start = tracker.startOfFollowed();
        point.sector = start.sector;
        point.byte = start.skip;
    }
    point.duplicates = duplicates;
    point.kept = worker->keptPhotos();
    point.photos.clear();
    point.partials.clear();
    for (const auto& photo : photos)
        point.photos.push_back(piecesOfPlace(*photo, sectorSize));
    for (const auto& partial : partials)
        point.partials.push_back(piecesOfPlace(*partial, sectorSize));
}

void CThoroughCarver::takeUp(const tagCarveCheckpoint& point) {
    if (point.following)
        tracker.takeUpAt(point.sector, point.byte);
    duplicates = point.duplicates;
    for (const tagKeptPhoto& kept : point.kept)
        worker->keepPhoto(kept);
    // Each saved piece list is rebuilt into a place through placeOf. An empty list gives start 0.
    auto placed = [this](const std::vector<tagFilePiece>& pieces) {
        tagCarvedFile file;
        file.pieces = pieces;
        file.startSector = pieces.empty() ? 0 : pieces.front().sector;
        file.startByte = pieces.empty() ? 0 : pieces.front().skip;
        return placeOf(file);
    };
    for (const auto& pieces : point.photos)
        photos.push_back(placed(pieces));
    for (const auto& pieces : point.partials)
        partials.push_back(placed(pieces));
    // When the saved sweep was done, the listed files are not offered again at finish.
    listedOffered = point.sweepDone;
}

void CThoroughCarver::finish() {
    // The last candidate is handed on first. Listed files are offered at most once, and the final
    // wait returns early on abandon.
    breakStream();
    if (!listedOffered)
        offerListedFiles();
    listedOffered = true;
    while (!worker->idle()) {
        if (abandoned())
            return;
        worker->waitForChange(kPollEvery);
        collect();
    }
    // A last collect picks up results posted as the worker went idle.
    collect();
}

void CThoroughCarver::collect() {
    using V = CJpegValidator::Verdict;
    for (tagCheckedFile& checked : worker->takeResults()) {
        switch (checked.verdict) {
        case V::Decodes:
        case V::TooLarge:    // complete in structure; libjpeg could not hold it to decode
        case V::TooMuchWork: // or decode it within the bound of its work
            // A listed file that does not decode is dropped, and so is a duplicate of a carve
            // already kept.
            if (checked.file.listed) {
                // Only a decoded image is trusted; the same bytes kept
                // before (the carve of this photo) stay as they are.
                if (checked.verdict == V::Decodes && !checked.duplicate)
                    takeListedPhoto(checked);
                break;
            }
            // A carve whose bytes were already kept is only counted.
            if (checked.duplicate) {
                ++duplicates;
                break;
            }
            addPhoto(checked);
            hooks.onPhoto();
            break;
        case V::Corrupt:
        case V::Unreadable:
            // A listed file that fails to decode is dropped and any carve at its start stays.
            if (!checked.file.listed) // the carve stays
                keepPartial(checked.file);
            break;
        case V::Cancelled:
            break;
        }
    }
}

void CThoroughCarver::keepPartial(const tagCarvedFile& file) {
    // Partials are kept only when the carver was made with keepPartial set.
    if (keepPartials)
        partials.push_back(placeOf(file));
}

std::unique_ptr<CBaseFile> CThoroughCarver::placeOf(const tagCarvedFile& file) const {
    auto place = std::make_unique<CBaseFile>();
    place->startSector = file.startSector;
    place->startByte = file.startByte;
    place->pieces = file.pieces;
    if (!file.pieces.empty()) {
        const tagFilePiece& last = file.pieces.back();
        // end is the index of the last byte counted from last.sector. For example, skip 10 and
        // length 1000 with 512-byte sectors give end 1009, so lastSector is last.sector+1 and
        // endOffset is 497.
        const uint64_t end = last.skip + last.length - 1;
        place->lastSector = last.sector + end / sectorSize;
        place->endOffset = uint32_t(end % sectorSize);
    }
    return place;
}

void CThoroughCarver::takePhotos(std::vector<std::unique_ptr<CBaseFile>>& taken, bool holdListed) {
    // Photos a listed file may still replace stay behind in photos, and only the others are handed
    // out.
    std::vector<std::unique_ptr<CBaseFile>> waiting;
    for (auto& photo : photos) {
        // A deleted file the volume lists at the same start takes the place
        // of the carve once it decodes: that carve waits for the end.
        // Its bytes are not held that long: it is read again when written.
        if (holdListed && mayBeReplaced(*photo)) {
            // Swapping with an empty vector frees the held bytes' storage, not just their size.
            std::vector<unsigned char>().swap(photo->bytesInHand);
            waiting.push_back(std::move(photo));
        } else {
            taken.push_back(std::move(photo));
        }
    }
    photos = std::move(waiting);
}

// Hands out every partial and leaves the list empty.
std::vector<std::unique_ptr<CBaseFile>> CThoroughCarver::takePartials() {
    std::vector<std::unique_ptr<CBaseFile>> taken;
    taken.swap(partials);
    return taken;
}
