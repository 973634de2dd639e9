#pragma once

#include "carve/CDuplicateFilter.h"
#include "carve/CJpegValidator.h"
#include "carve/CThoroughTracker.h"
#include "carve/CTwoPieceSearch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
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

// Decodes carved files on a thread of its own, so that the sweep goes on
// meanwhile. The queue is bounded (kQueueLimit files, each known only by
// its place on the volume, read again piece by piece while decoded), and so
// is libjpeg's memory (CJpegValidator::kMemoryLimit). Files are checked and
// handed back in the order they were queued. With a map of the free space,
// a file that breaks off or stops decoding is completed where it can be
// by its second piece (CTwoPieceSearch); files that break off are queued
// for that too. The work of every decode is bounded
// (CJpegValidator::kMaxPasses, CTwoPieceSearch::kMaxPassesPerPhoto), and
// cancel() stops the decode in progress at libjpeg's next progress step.
// Asked to, it hands back the bytes of each photo it keeps with the photo,
// so that the photo can be written without reading the volume again.
class CDecodeWorker {
public:
    static constexpr size_t kQueueLimit = 32;

    // reader must be safe to call from the worker thread while the sweep
    // reads the same volume. keepBytesUpTo: photos of at most that many
    // bytes come back with their bytes (0: none do).
    CDecodeWorker(CJpegValidator::Reader reader, uint32_t sectorSize,
                  const CFreeSpaceMap* freeSpace = nullptr, uint64_t keepBytesUpTo = 0);
    // Cancels what is still queued and waits for the thread.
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
    // Stops decoding: the file being decoded and the queued ones are dropped.
    void cancel();

    // The work done so far: files decoded (copies of a file checked before
    // are not), and blocks decoded in all (CJpegValidator::blocksDecoded,
    // the second-piece search's decodes included).
    uint32_t filesDecoded() const { return filesDone.load(std::memory_order_relaxed); }
    uint64_t blocksDecoded() const { return blocksDone.load(std::memory_order_relaxed); }

private:
    void work();
    void check(tagCheckedFile& checked);
    void decide(tagCheckedFile& checked);

    CJpegValidator validator;
    std::unique_ptr<CTwoPieceSearch> search;
    CDuplicateFilter duplicates;
    std::atomic<bool> cancelled{false};
    std::mutex lock;
    std::condition_variable wake;    // the worker: a file was queued, or cancel
    std::condition_variable changed; // the sweep: a result is ready, or room
    std::deque<tagCarvedFile> queue;
    std::vector<tagCheckedFile> results;
    std::atomic<size_t> resultCount{0};
    std::atomic<uint32_t> filesDone{0};
    std::atomic<uint64_t> blocksDone{0};
    bool busy = false;
    uint64_t keepBytesUpTo;
    std::thread thread;
};
