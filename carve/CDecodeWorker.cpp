/*
 * Checks carved files on a pool of threads and keeps the results in queue order. Each thread moves
 * a file from queue into taken, then hashes and usually decodes it in prepare. In handBackInTurn,
 * whichever thread finds the front ready pops finished files in order and calls decide on each,
 * one file at a time. Per-file sequence numbers and registeredUpTo make key registration follow
 * queue order too. lock guards every shared container, and cancelled ends every wait.
 */
#include "carve/CDecodeWorker.h"

#include <algorithm>

uint32_t CDecodeWorker::defaultThreads() {
    // hardware_concurrency may return 0, which the clamp raises to 1; 200 processors give
    // kMaxThreads, 64.
    return std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
}

CDecodeWorker::CDecodeWorker(CJpegValidator::Reader reader, uint32_t sectorSize,
                             const CFreeSpaceMap* freeSpace, uint64_t keepBytesUpTo,
                             tagDecodeSettings settings)
    : keepBytesUpTo(keepBytesUpTo), inTurn(reader, sectorSize, &cancelled),
      duplicates(reader, sectorSize) {
    inTurn.decodePixels(settings.decodePixels);
    // Without a free space map there is no second-piece search, so decide leaves files that break
    // off or stop decoding as Corrupt.
    if (freeSpace)
        search =
            std::make_unique<CTwoPieceSearch>(reader, sectorSize, *freeSpace, inTurn, &cancelled);
    const uint32_t threads =
        settings.threads == 0 ? defaultThreads() : std::min(settings.threads, kMaxThreads);
    // With 4 threads, at most 8 files are out at once, so a slow front file lets the others run at
    // most 7 ahead.
    aheadLimit = 2 * size_t(threads);
    for (uint32_t k = 0; k < threads; ++k) {
        decoders.push_back(std::make_unique<tagDecoder>(reader, sectorSize, &cancelled));
        decoders.back()->validator.decodePixels(settings.decodePixels);
    }
    for (auto& decoder : decoders)
        decoder->thread = std::thread([this, d = decoder.get()] { work(*d); });
}

CDecodeWorker::~CDecodeWorker() {
    // cancel wakes every waiting thread, so each one returns from work and the joins finish.
    cancel();
    for (auto& decoder : decoders)
        decoder->thread.join();
}

bool CDecodeWorker::trySubmit(const tagCarvedFile& file) {
    {
        std::lock_guard<std::mutex> guard(lock);
        // Full at kQueueLimit files. The sweep then waits in waitForChange, and is woken when a
        // thread takes a file.
        if (queue.size() >= kQueueLimit)
            return false;
        queue.push_back(file);
    }
    wake.notify_one();
    return true;
}

void CDecodeWorker::waitForChange(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, timeout, [this] {
        return !results.empty() || queue.size() < kQueueLimit || cancelled.load();
    });
}

std::vector<tagCheckedFile> CDecodeWorker::takeResults() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<tagCheckedFile> handed;
    handed.swap(results);
    // The count drops with the vector, so hasResults stays false until the next hand-back.
    resultCount.store(0, std::memory_order_release);
    return handed;
}

bool CDecodeWorker::idle() {
    std::lock_guard<std::mutex> guard(lock);
    return queue.empty() && taken.empty() && !deciding;
}

void CDecodeWorker::cancel() {
    {
        std::lock_guard<std::mutex> guard(lock);
        cancelled.store(true);
        // Queued files are dropped. Files already taken stop at their next step and never reach
        // results.
        queue.clear();
    }
    wake.notify_all();
    turn.notify_all();
    changed.notify_all();
}

std::vector<tagKeptPhoto> CDecodeWorker::keptPhotos() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<tagKeptPhoto> photos;
    duplicates.forEachKept(
        [&](const std::vector<tagFilePiece>& pieces, uint64_t length, uint64_t hash, int note) {
            photos.push_back({length, hash, note, pieces});
        });
    return photos;
}

void CDecodeWorker::keepPhoto(const tagKeptPhoto& photo) {
    std::lock_guard<std::mutex> guard(lock);
    duplicates.keep(photo.pieces, photo.length, photo.hash, photo.note);
    keysKept.insert({photo.length, photo.hash});
}

void CDecodeWorker::work(tagDecoder& decoder) {
    for (;;) {
        tagTaken* mine = nullptr;
        uint64_t sequence = 0;
        {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait(guard, [this] {
                return cancelled.load() || (!queue.empty() && taken.size() < aheadLimit);
            });
            if (cancelled.load())
                return;
            auto next = std::make_unique<tagTaken>();
            next->checked.file = std::move(queue.front());
            queue.pop_front();
            mine = next.get();
            // firstTaken counts the files already handed back, so this number stays the file's
            // queue position while the front is popped.
            sequence = firstTaken + taken.size();
            taken.push_back(std::move(next));
        }
        changed.notify_all(); // room in the queue
        prepare(decoder, *mine, sequence);
        handBackInTurn(*mine);
    }
}

void CDecodeWorker::prepare(tagDecoder& decoder, tagTaken& mine, uint64_t sequence) {
    const tagCarvedFile& file = mine.checked.file;
    // The bytes hashed are kept for writing the photo, when asked for.
    std::vector<unsigned char>* copy = file.length <= keepBytesUpTo ? &mine.checked.bytes : nullptr;
    // Only complete files are hashed. A failed read leaves hashed false, and the file is then
    // neither registered by key nor marked inTurn.
    mine.hashed = file.complete &&
                  decoder.hasher.hash(file.pieces, file.length, mine.hash, copy, file.held.get());
    {
        // Whether the file may copy one before is known when the files
        // before are registered: a copy is decoded in its turn, once
        // whether the one before was kept is known, so that no copy is
        // decoded again.
        std::unique_lock<std::mutex> guard(lock);
        // File 5 registers only after file 4 has, so keysTaken holds exactly the keys of the
        // earlier files still out.
        turn.wait(guard, [&] { return cancelled.load() || registeredUpTo == sequence; });
        if (cancelled.load())
            return;
        if (mine.hashed) {
            const Key key{file.length, mine.hash};
            mine.hashedLength = file.length;
            // A key matching an earlier file still out, or one already kept, skips its own decode
            // here. decide first looks for a copy, and decodes it only if none is found.
            mine.inTurn = keysTaken.count(key) != 0 || keysKept.count(key) != 0;
            // A multiset, because several files out at once may share a key; each hand-back erases
            // a single entry.
            keysTaken.insert(key);
        }
        mine.registered = true;
        registeredUpTo = sequence + 1;
    }
    turn.notify_all();
    // Incomplete files are not decoded. decide marks them Corrupt and may complete them by the
    // piece search.
    if (mine.inTurn || !file.complete)
        return;
    CJpegValidator& validator = decoder.validator;
    mine.verdict = validator.check(file.pieces, file.primaryLength, false, file.held.get());
    mine.stop = validator.stoppedAt();
    mine.blocks = validator.blocksDecoded();
    mine.decoded = true;
}

void CDecodeWorker::handBackInTurn(tagTaken& mine) {
    using V = CJpegValidator::Verdict;
    std::unique_lock<std::mutex> guard(lock);
    mine.ready = true;
    if (deciding)
        return; // the thread deciding hands it back in its turn
    deciding = true;
    // Files leave only from the front and only when ready, so results keep queue order even when
    // later files finish first.
    while (!taken.empty() && taken.front()->ready) {
        std::unique_ptr<tagTaken> first = std::move(taken.front());
        taken.pop_front();
        ++firstTaken;
        // decide runs without the lock so other threads go on taking and preparing files; deciding
        // keeps a second thread out of this loop meanwhile.
        guard.unlock();
        wake.notify_all(); // room ahead
        // A file left unregistered was stopped by cancel in prepare and is not decided.
        if (!cancelled.load() && first->registered)
            decide(*first);
        tagCheckedFile& checked = first->checked;
        // Only a photo kept keeps its bytes, and only all of them.
        const bool kept = !checked.duplicate &&
                          (checked.verdict == V::Decodes || checked.verdict == V::TooLarge ||
                           checked.verdict == V::TooMuchWork);
        // Bytes cut short are dropped as well, as when the search changed the file's length after
        // the hash read them.
        if (!kept || checked.bytes.size() != checked.file.length)
            std::vector<unsigned char>().swap(checked.bytes);
        checked.file.held.reset(); // back to the budget
        guard.lock();
        if (first->hashed && first->registered)
            // By the length it was registered with: the piece search may
            // have made the file longer or shorter since.
            keysTaken.erase(keysTaken.find({first->hashedLength, first->hash}));
        if (first->keptAs)
            keysKept.insert(*first->keptAs);
        if (checked.verdict != V::Cancelled && !cancelled.load()) {
            results.push_back(std::move(checked));
            resultCount.store(results.size(), std::memory_order_release);
        }
        changed.notify_all();
    }
    deciding = false;
}

void CDecodeWorker::decide(tagTaken& mine) {
    using V = CJpegValidator::Verdict;
    tagCheckedFile& checked = mine.checked;
    tagCarvedFile& file = checked.file;
    auto copy = [&]() -> std::vector<unsigned char>* {
        return file.length <= keepBytesUpTo ? &checked.bytes : nullptr;
    };
    // A copy of a file kept before is known by its bytes, before any work
    // is spent decoding it.
    uint64_t hash = mine.hash;
    bool hashed = mine.hashed;
    if (hashed) {
        // A copy is settled by length, hash and a byte comparison. It takes the stored verdict of
        // the file it copies and is not counted in filesDone.
        if (const std::optional<int> verdict =
                duplicates.keptBefore(file.pieces, file.length, hash, file.held.get())) {
            checked.verdict = V(*verdict);
            checked.duplicate = true;
            return;
        }
    }
    filesDone.fetch_add(1, std::memory_order_relaxed);
    const uint64_t searchedBefore = search ? search->blocksDecoded() : 0;
    uint64_t stop = file.length; // where a file that broke off stops fitting
    if (file.complete) {
        // An inTurn file skipped its decode in prepare. If it proved no copy, it is decoded here
        // on the shared validator.
        if (!mine.decoded) {
            mine.verdict = inTurn.check(file.pieces, file.primaryLength, false, file.held.get());
            mine.stop = inTurn.stoppedAt();
            mine.blocks = inTurn.blocksDecoded();
        }
        checked.verdict = mine.verdict;
        blocksDone.fetch_add(mine.blocks, std::memory_order_relaxed);
        stop = mine.stop;
    } else {
        checked.verdict = V::Corrupt;
    }
    // Listed files are never searched. For the others, stop is where the decode stopped fitting,
    // and a successful search gives the file new pieces with Decodes.
    if (checked.verdict == V::Corrupt && !file.listed && search && search->complete(file, stop)) {
        checked.verdict = V::Decodes;
        hashed = false; // in other pieces now
        file.held.reset();
    }
    if (search)
        blocksDone.fetch_add(search->blocksDecoded() - searchedBefore, std::memory_order_relaxed);
    if (checked.verdict != V::Decodes && checked.verdict != V::TooLarge &&
        checked.verdict != V::TooMuchWork)
        return;
    // Files completed by the search, or never hashed, are hashed now, copying their bytes when
    // short enough.
    if (!hashed && !duplicates.hash(file.pieces, file.length, hash, copy(), file.held.get()))
        return; // unreadable: kept
    // This check is repeated because a file completed by the search may now equal a file kept
    // before.
    if (duplicates.keptBefore(file.pieces, file.length, hash, file.held.get())) {
        checked.duplicate = true;
    } else {
        // The verdict is stored as the note, so a later copy takes it. keptAs reaches keysKept at
        // hand-back, under the lock.
        duplicates.keep(file.pieces, file.length, hash, int(checked.verdict));
        mine.keptAs = Key{file.length, hash};
    }
}
