#pragma once

#include "carve/CCarverFactory.h"
#include "carve/CDuplicateFilter.h"
#include "carve/CJpegValidator.h"
#include "carve/CThoroughTracker.h"
#include "carve/CTwoPieceSearch.h"
#include "carve/tagCarveCheckpoint.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

// A carved file after decoding.
struct tagCheckedFile {
    tagCarvedFile file;
    CJpegValidator::Verdict verdict = CJpegValidator::Verdict::Corrupt;
    // Decodes, and equals a file checked before. A complete file is
    // compared before it is decoded: a copy is not decoded again, and
    // takes the verdict of the file it copies.
    bool duplicate = false;
    // A photo kept (it decodes and copies no file before) of at most the
    // worker's keepBytesUpTo bytes: the bytes its checking read, in order.
    std::vector<unsigned char> bytes;
};

// How CDecodeWorker shares out its work.
struct tagDecodeSettings {
    uint32_t threads = 0;      // decode threads; 0: one for each processor
    bool decodePixels = false; // CJpegValidator::decodePixels in every check
};

// Decodes carved files on threads of their own, so that the sweep goes on
// meanwhile, one file on each thread at a time. The queue is bounded
// (kQueueLimit files, each known by its place on the volume and decoded
// from the bytes the sweep held of it, else read again piece by piece),
// and so are the files taken on
// ahead of the first not handed back (two for each thread) and libjpeg's
// memory on each thread (CJpegValidator::kMemoryLimit). Files are handed
// back in the order they were queued, and whatever depends on the files
// before is decided in that order, one file at a time: whether a file
// copies one kept before, and the search of its second piece. So the
// verdicts are the same for any number of threads. With a map of the free
// space, a file that breaks off or stops decoding is completed where it
// can be by its second piece (CTwoPieceSearch); files that break off are
// queued for that too. The work of every decode is bounded
// (CJpegValidator::kMaxPasses, CTwoPieceSearch::kMaxPassesPerPhoto), and
// cancel() stops the decodes in progress at libjpeg's next progress step
// or read. Asked to, it hands back the bytes of each photo it keeps with
// the photo, so that the photo can be written without reading the volume
// again.
class CDecodeWorker {
public:
    static constexpr size_t kQueueLimit = 32;
    static constexpr uint32_t kMaxThreads = CCarverFactory::kMaxDecodeThreads;

    // One decode thread for each processor the system has.
    static uint32_t defaultThreads();

    // reader must be safe to call from the worker threads at once, while
    // the sweep reads the same volume. keepBytesUpTo: photos of at most
    // that many bytes come back with their bytes (0: none do).
    CDecodeWorker(CJpegValidator::Reader reader, uint32_t sectorSize,
                  const CFreeSpaceMap* freeSpace = nullptr, uint64_t keepBytesUpTo = 0,
                  tagDecodeSettings settings = {});
    // Cancels what is still queued and waits for the threads.
    ~CDecodeWorker();
    CDecodeWorker(const CDecodeWorker&) = delete;
    CDecodeWorker& operator=(const CDecodeWorker&) = delete;

    // Queues a file; false when the queue is full.
    bool trySubmit(const tagCarvedFile& file);
    // Waits until a result is ready, the queue has room, or timeout passed.
    void waitForChange(std::chrono::milliseconds timeout);
    // Results ready since the last call, in queue order.
    std::vector<tagCheckedFile> takeResults();
    // A cheap test whether takeResults has something.
    bool hasResults() const { return resultCount.load(std::memory_order_acquire) > 0; }
    // True when nothing is queued or being decoded.
    bool idle();
    // Stops decoding: the files being decoded and the queued ones are dropped.
    void cancel();

    // The photos kept so far, for a checkpoint (only while idle), and those
    // a sweep taken up at one kept before it began.
    std::vector<tagKeptPhoto> keptPhotos();
    void keepPhoto(const tagKeptPhoto& photo);

    uint32_t threadCount() const { return uint32_t(decoders.size()); }
    // The work done so far: files decoded (copies of a file checked before
    // are not), and blocks decoded in all (CJpegValidator::blocksDecoded,
    // the second-piece search's decodes included).
    uint32_t filesDecoded() const { return filesDone.load(std::memory_order_relaxed); }
    uint64_t blocksDecoded() const { return blocksDone.load(std::memory_order_relaxed); }

private:
    using Key = std::pair<uint64_t, uint64_t>; // length, hash
    // A file taken from the queue, until it is handed back.
    struct tagTaken {
        tagCheckedFile checked;
        bool hashed = false; // complete, and read: hash holds its bytes' hash
        uint64_t hash = 0;
        uint64_t hashedLength = 0; // the length its key was registered with
        bool registered = false;   // whether it may copy a file before is known
        // Its key is a file's before: it is decoded in its turn, when
        // whether it copies a file kept is known.
        bool inTurn = false;
        bool decoded = false; // checked on its own thread: verdict, stop, blocks
        CJpegValidator::Verdict verdict = CJpegValidator::Verdict::Cancelled;
        uint64_t stop = 0;
        uint64_t blocks = 0;
        bool ready = false;        // done on its own thread
        std::optional<Key> keptAs; // kept by the duplicate filter so
    };
    // A decode thread with what only it uses.
    struct tagDecoder {
        tagDecoder(const CJpegValidator::Reader& reader, uint32_t sectorSize,
                   const std::atomic<bool>* cancel)
            : validator(reader, sectorSize, cancel), hasher(reader, sectorSize) {}
        CJpegValidator validator;
        CDuplicateFilter hasher; // its hash only
        std::thread thread;
    };

    void work(tagDecoder& decoder);
    // The work on the file's own thread: its hash, and its decode unless
    // it may copy a file before.
    void prepare(tagDecoder& decoder, tagTaken& taken, uint64_t sequence);
    // Hands back the files whose turn has come, unless another thread does.
    void handBackInTurn(tagTaken& taken);
    // The decisions taken in queue order.
    void decide(tagTaken& taken);

    uint64_t keepBytesUpTo;
    std::atomic<bool> cancelled{false};
    // The decisions in turn: their own validator, the piece search and
    // the files kept.
    CJpegValidator inTurn;
    std::unique_ptr<CTwoPieceSearch> search;
    CDuplicateFilter duplicates;
    std::mutex lock;
    std::condition_variable wake;    // the threads: a file was queued, or room ahead, or cancel
    std::condition_variable turn;    // the threads: a file before was registered
    std::condition_variable changed; // the sweep: a result is ready, or room
    std::deque<tagCarvedFile> queue;
    // The files taken, in queue order from number firstTaken on.
    std::deque<std::unique_ptr<tagTaken>> taken;
    uint64_t firstTaken = 0;
    uint64_t registeredUpTo = 0; // the first file taken not registered
    size_t aheadLimit = 2;
    bool deciding = false;
    std::multiset<Key> keysTaken; // of the files taken not handed back
    std::set<Key> keysKept;
    std::vector<tagCheckedFile> results;
    std::atomic<size_t> resultCount{0};
    std::atomic<uint32_t> filesDone{0};
    std::atomic<uint64_t> blocksDone{0};
    std::vector<std::unique_ptr<tagDecoder>> decoders;
};
