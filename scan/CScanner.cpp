#include "scan/CScanner.h"

#include "platform/CFolderDescriptor.h"
#include "scan/CScanFrontEnd.h"
#include "volume/CVolumeAccess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>

namespace {

template <typename... Args> std::string format(const char* pattern, Args... args) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

} // namespace

namespace {

uint32_t sectorsHeld(uint32_t sectorSize) {
    if (sectorSize == 0)
        return CScanner::kBufferSectors;
    return uint32_t(
        std::min<size_t>(CScanner::kBufferSectors, CScanner::kMaxBufferBytes / sectorSize));
}

} // namespace

uint32_t CScanner::tickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

CScanner::CScanner(CVolumeAccess* access)
    : access(access), clusterCount(access->getClusterCount()),
      clusterSize(access->getClusterSize()), sectorSize(access->getSectorSize()),
      bufferSectors(sectorsHeld(sectorSize)), storage(size_t(sectorSize) * (bufferSectors + 1) + 4),
      spareStorage(size_t(sectorSize) * (bufferSectors + 1) + 4), reader(2),
      writer(access, bufferSectors, log,
             [this](uint64_t first, uint64_t last, std::string& error) {
                 return pieceBytes(first, last, error);
             }),
      resume(&CScanner::tickCount) {
    sectorsPerCluster = sectorSize ? clusterSize / sectorSize : 0;
    clustersPerRun = sectorsPerCluster ? bufferSectors / sectorsPerCluster : 0;
    if (clustersPerRun == 0)
        clusterCount = 0; // a geometry the sweep cannot hold: nothing to sweep
    buffers[0] = storage.data() + sectorSize;
    buffers[1] = spareStorage.data() + sectorSize;
    buffer = buffers[0];
    held.assign(size_t(sectorSize) * 2 + 4, 0);
}

CScanner::~CScanner() = default;

void CScanner::setThorough(bool keep, uint32_t decodeThreads) {
    carveChoice.mode = CCarverFactory::Mode::Thorough;
    carveChoice.keepPartial = keep;
    carveChoice.decodeThreads = decodeThreads;
    // The thorough mode looks at every byte: it reads smaller runs, which
    // are still in the processor's cache when they are searched.
    if (clustersPerRun > 0)
        clustersPerRun = std::max<uint32_t>(
            1, std::min<uint32_t>(clustersPerRun, kThoroughReadBytes / clusterSize));
}

void CScanner::showText(int controlId, const std::string& text) {
    scanDialog->showLabelText(controlId, text);
}

CScanner::Outcome CScanner::run(CScanFrontEnd* frontEnd) {
    const uint32_t start = runClock();
    writeWhileSweeping();
    sweep(frontEnd);
    if (scanDialog->stopRequest() == CScanFrontEnd::StopRequest::Abandon) {
        // What was written while sweeping stays; nothing more is written.
        writer.closeWriteFolder();
        return Outcome::Abandoned;
    }

    recoverAll();
    writePartialFiles();
    if (resume.kept() && thorough())
        finishThoroughResume(true);
    if (reportWanted)
        writeReport();
    seconds = (runClock() - start) / 1000;
    std::printf("The run time is:%us!\n", seconds);
    std::fflush(stdout);

    // A sweep taken up again counts what was written before it stopped.
    std::string summary =
        format("用时%d秒,成功恢复%u个文件", int(seconds), fileCount + resume.writtenBefore());
    // No file is replaced: the summary says when names were taken.
    if (!writer.renamedFiles().empty())
        summary +=
            format(",其中%u个因同名文件已存在而另存新名", unsigned(writer.renamedFiles().size()));
    if (writer.identicalFiles() > 0)
        summary += format(",%u个已存在相同文件,未重复写入", writer.identicalFiles());
    summary += carvingSummary();
    // Only a sweep that reached the end of the volume is complete, also
    // when a stop request came after its last run; one with sectors it
    // could not read says how many.
    if (!sweptWhole())
        summary += "\n" + partialSweepText();
    if (unreadable > 0)
        summary += "\n" + unreadableText();
    scanDialog->scanFinished(result());
    scanDialog->showSummary(summary, sweepComplete()
                                         ? (unreadable > 0 ? kPartlyUnreadableCaption : "扫描完成")
                                         : "扫描终止");
    fileCount = 0;
    scanDialog->showMainDialog();
    scanDialog->openOutputFolder();
    scanDialog->closeScanDialog();
    scanDialog->endProgram();
    return sweepComplete() ? Outcome::Completed : Outcome::Stopped;
}

bool CScanner::sweepComplete() const {
    return sweptWhole() && !writer.abandoned();
}

CScanFrontEnd::tagResult CScanner::result() const {
    CScanFrontEnd::tagResult r;
    r.seconds = seconds;
    r.found = foundTotal + resume.writtenBefore();
    r.saved = writer.filesWritten() + resume.writtenBefore();
    r.renamed = uint32_t(writer.renamedFiles().size());
    r.identical = writer.identicalFiles();
    r.duplicatesSkipped = duplicateCount;
    r.partialFiles = partialsWritten;
    r.thorough = carveChoice.mode == CCarverFactory::Mode::Thorough;
    r.sweptWhole = sweptWhole();
    r.complete = sweepComplete();
    r.sweptSectors = sweptSectors();
    r.totalSectors = totalSectors();
    r.sweptPercent = clusterCount ? double(sweptTo) * 100 / double(clusterCount) : 0;
    r.unreadableSectors = unreadable;
    r.unreadablePercent = r.totalSectors ? double(unreadable) * 100 / double(r.totalSectors) : 0;
    r.resumable = resume.left();
    return r;
}

std::string CScanner::unreadableText() const {
    const uint64_t total = totalSectors();
    const double share = total ? double(unreadable) * 100 / double(total) : 0;
    return format("%llu个扇区无法读取,已跳过(占%.2f%%)",
                  static_cast<unsigned long long>(unreadable), share);
}

void CScanner::sweep(CScanFrontEnd* frontEnd) {
    scanDialog = frontEnd;
    writer.setFrontEnd(frontEnd);
    log.noteStart(std::time(nullptr));
    scanDialog->sweepStarted(
        {clusterCount, sectorsPerCluster, clusterSize, resume.writtenBefore()});
    showText(
        CScanFrontEnd::kTotalLabel,
        format("总扇区:%llu", static_cast<unsigned long long>(sectorsPerCluster * clusterCount)));
    scanDialog->setProgressRange(clusterCount);
    carveChoice.keepBytes = writeAsFound;
    CCarver::tagHooks hooks;
    hooks.stopRequest = [this] {
        switch (scanDialog->stopRequest()) {
        case CScanFrontEnd::StopRequest::Running:
            return CCarver::StopRequest::Running;
        case CScanFrontEnd::StopRequest::StopAndWrite:
            return CCarver::StopRequest::StopAndWrite;
        default:
            return CCarver::StopRequest::Abandon;
        }
    };
    hooks.onPhoto = [this] { photoFound(); };
    carver = CCarverFactory::make(carveChoice, access, sectorSize, std::move(hooks));
    if (takeUpAt)
        carver->takeUp(*takeUpAt);

    resume.start(writer.outputDescriptor(), carver->resumable(), writer.owner(),
                 writer.ownerGroupId());
    if (fileCount > 0) { // found by the interrupted sweep, not written
        showText(CScanFrontEnd::kFoundLabel,
                 format("找到%u个文件", fileCount + resume.writtenBefore()));
        scanDialog->publishFoundCount(fileCount);
        if (writeAsFound)
            writePendingFiles();
    }

    // Cluster 0 is never swept.
    uint64_t i = 1;
    if (resume.resumed())
        i = resume.point().sweepDone ? clusterCount : resume.point().nextCluster;
    if (i < clusterCount)
        i = access->firstFreeCluster(i, clusterCount);
    const uint64_t firstSwept = i;
    if (resume.resumed())
        scanDialog->setProgressStart(firstSwept);
    uint64_t lastSwept = 0;
    if (!resume.resumed() && i < clusterCount)
        resume.movePoint(i, access->clusterToSector(i));
    resume.restartClock();
    // Runs are looked for two ahead and read on the reader thread, into the
    // two buffers in turn, while the run before is tested. A stop that comes
    // while runs are looked for lets the runs found be swept; one that comes
    // while a run is tested ends the sweep after it.
    std::deque<tagRun> pending;
    uint64_t runsFound = 0;
    bool stopWhileFinding = false;
    auto stopRequested = [&] {
        return scanDialog->stopRequest() != CScanFrontEnd::StopRequest::Running;
    };
    auto findRun = [&] {
        if (stopWhileFinding || lostSource || i >= clusterCount || stopRequested())
            return;
        tagRun run;
        run.first = i;
        run.last = findFreeRun(i);
        run.into = buffers[runsFound++ % 2];
        i = skipUsedClusters(run.last);
        stopWhileFinding = stopRequested();
        pending.push_back(run);
        reader.push([this, run] { return access->readClusters(run.first, run.last, run.into); });
    };
    findRun();
    findRun();
    while (!pending.empty()) {
        const tagRun run = pending.front();
        const bool ok = reader.take();
        if (!stopWhileFinding && stopRequested())
            break;
        pending.pop_front();
        // A run that failed is read again piece by piece while it is tested:
        // the reads after it wait until that is done, and so does looking for
        // the next run.
        if (ok)
            findRun();
        buffer = run.into;
        testRun(run.first, run.last, ok);
        if (writeAsFound) {
            keepCandidateBytes();
            takePhotos(true);
        }
        lastSwept = run.last;
        if (resume.kept() && !lostSource) {
            if (thorough()) {
                saveThoroughPoint(run.first);
            } else {
                noteResumePoint(run.first);
                resume.save(false, found);
            }
        }
        // A source lost while the failed run was read again, or a stop that
        // came while this run was tested: nothing more is read (the reads
        // queued are dropped).
        if (lostSource || (!stopWhileFinding && stopRequested()))
            break;
        reader.release();
        if (!ok)
            findRun();
    }
    reader.cancel();
    if (!pending.empty())
        i = pending.front().first;
    // Nothing follows the last sector swept.
    flushHeldSector();
    inHandBase = nullptr; // the buffers are free for the writer again
    finishCarving();
    foundTotal = fileCount;
    if (lastSwept >= firstSwept) {
        const uint64_t from = access->sectorToByteOffset(access->clusterToSector(firstSwept));
        const uint64_t to =
            access->sectorToByteOffset(access->clusterToSector(lastSwept)) + clusterSize;
        log.noteSwept(from, to - from);
    }
    sweptTo = i < clusterCount ? i : clusterCount;
    if (resume.kept() && thorough()) {
        finishThoroughResume(false);
    } else if (resume.kept()) {
        if (sweptWhole()) {
            resume.markSweepDone();
            resume.notePoint(found.size(), writer.filesWritten());
        }
        // An abandoned scan is given up: it leaves nothing in the folder.
        if (scanDialog->stopRequest() == CScanFrontEnd::StopRequest::Abandon)
            resume.remove();
        else
            resume.save(true, found);
    }
    // A sweep that ended early shows where it ended, on the bar and the labels.
    if (!sweptWhole() && scanDialog->stopRequest() != CScanFrontEnd::StopRequest::Abandon)
        reportProgress(sweptTo);
}

bool CScanner::sweptWhole() const {
    return sweptTo >= clusterCount && !lostSource;
}

uint64_t CScanner::sweptSectors() const {
    return sweptTo * sectorsPerCluster;
}

uint64_t CScanner::totalSectors() const {
    return clusterCount * sectorsPerCluster;
}

std::string CScanner::partialSweepText() const {
    const double share = clusterCount ? double(sweptTo) * 100 / double(clusterCount) : 0;
    return format("扫描未完成:已扫描%llu个扇区,共%llu个扇区(%.2f%%)",
                  static_cast<unsigned long long>(sweptSectors()),
                  static_cast<unsigned long long>(totalSectors()), share);
}

uint64_t CScanner::findFreeRun(uint64_t first) {
    // The run ends before the first used cluster, at the end of the volume,
    // or after clustersPerRun clusters; the progress is shown at every
    // kProgressEvery-th cluster on the way, the one that ends it included
    // unless the run was full.
    const uint64_t full = first + clustersPerRun;
    const uint64_t end = access->firstUsedCluster(first, std::min(full, clusterCount));
    reportProgressOver(first, end == full ? end - 1 : end);
    return end - 1;
}

uint64_t CScanner::skipUsedClusters(uint64_t last) {
    const uint64_t u = last + 1;
    if (u >= clusterCount)
        return u;
    const uint64_t free = access->firstFreeCluster(u, clusterCount);
    if (free > u)
        reportProgressOver(u, free - 1);
    return free;
}

void CScanner::reportProgressOver(uint64_t from, uint64_t to) {
    for (uint64_t u = (from + kProgressEvery - 1) / kProgressEvery * kProgressEvery; u <= to;
         u += kProgressEvery)
        reportProgress(u);
}

void CScanner::reportProgress(uint64_t cluster) {
    scanDialog->setProgressPos(cluster);
    showText(
        CScanFrontEnd::kSweptLabel,
        format("已扫描:%llu个扇区", static_cast<unsigned long long>(sectorsPerCluster * cluster)));
    const float share = static_cast<float>(double(cluster) * 100 / double(clusterCount));
    showText(CScanFrontEnd::kPercentLabel, format("%.2f%%", double(share)));
}

void CScanner::testRun(uint64_t first, uint64_t last, bool ok) {
    const uint32_t sectors = uint32_t(last - first + 1) * sectorsPerCluster;
    // A failure the known unreadable areas explain says nothing of the source.
    if (ok || !inKnownUnreadable(first, last, false))
        noteRead(ok);
    const bool continues = first - previousRunLast == 1;
    previousRunLast = last;
    // An image is only followed through consecutive sectors; the thorough
    // mode follows it on through the free clusters over used ones.
    if (!continues && !carver->followsOverGaps())
        breakStream();
    if (ok) {
        feedSectors(access->clusterToSector(first), sectors, buffer);
        return;
    }
    // What the buffer holds is not this run: none of it is tested. The
    // readable parts of the run are read again, piece by piece.
    lostSource = lostSource || access->isSourceLost();
    salvage(first, last);
}

void CScanner::salvage(uint64_t runFirst, uint64_t runLast) {
    // The failing pieces are split in halves, the largest first, so that the
    // readable parts of the run are read before the budget is spent near a
    // bad patch: what the budget leaves unread are the smallest pieces that
    // still fail. Every half lands where it belongs in the buffer; the
    // sectors are tested in order once the run is known.
    struct tagPiece {
        uint64_t first;
        uint64_t last;
        bool readable;
    };
    auto smaller = [](const tagPiece& x, const tagPiece& y) {
        return x.last - x.first < y.last - y.first ||
               (x.last - x.first == y.last - y.first && x.first > y.first);
    };
    std::vector<tagPiece> failing{{runFirst, runLast, false}};
    std::vector<tagPiece> known;
    const uint32_t started = salvageClock();
    uint32_t failedReads = 1;
    auto budgetLeft = [&] {
        return !lostSource && failedReads < kMaxFailedReadsPerRun &&
               salvageClock() - started < kMaxSalvageMsPerRun;
    };
    while (!failing.empty()) {
        std::pop_heap(failing.begin(), failing.end(), smaller);
        const tagPiece piece = failing.back();
        failing.pop_back();
        if (piece.first == piece.last || !budgetLeft() ||
            inKnownUnreadable(piece.first, piece.last, true)) {
            known.push_back(piece);
            continue;
        }
        const uint64_t middle = piece.first + (piece.last - piece.first) / 2;
        for (const tagPiece half :
             {tagPiece{piece.first, middle, false}, tagPiece{middle + 1, piece.last, false}}) {
            if (!budgetLeft() || inKnownUnreadable(half.first, half.last, true)) {
                known.push_back(half);
                continue;
            }
            unsigned char* at = buffer + size_t(half.first - runFirst) * clusterSize;
            const bool ok = access->readClusters(half.first, half.last, at);
            if (ok) {
                noteRead(ok);
                known.push_back({half.first, half.last, true});
                continue;
            }
            // Narrowing down to the edges of a known unreadable area is not
            // the source failing: it costs none of the budget.
            if (!inKnownUnreadable(half.first, half.last, false)) {
                noteRead(ok);
                ++failedReads;
            }
            lostSource = lostSource || access->isSourceLost();
            failing.push_back(half);
            std::push_heap(failing.begin(), failing.end(), smaller);
        }
    }
    std::sort(known.begin(), known.end(),
              [](const tagPiece& x, const tagPiece& y) { return x.first < y.first; });
    for (size_t k = 0; k < known.size();) {
        size_t next = k + 1;
        while (next < known.size() && !known[k].readable && !known[next].readable)
            ++next; // unreadable neighbours are one range
        if (known[k].readable)
            feedSectors(access->clusterToSector(known[k].first),
                        uint32_t(known[k].last - known[k].first + 1) * sectorsPerCluster,
                        buffer + size_t(known[k].first - runFirst) * clusterSize);
        else
            markUnreadable(known[k].first, known[next - 1].last);
        k = next;
    }
}

void CScanner::markUnreadable(uint64_t a, uint64_t b) {
    const uint64_t sectors = (b - a + 1) * sectorsPerCluster;
    unreadable += sectors;
    log.noteUnreadable(access->sectorToByteOffset(access->clusterToSector(a)),
                       (b - a + 1) * clusterSize);
    const uint64_t first = access->clusterToSector(a);
    const uint64_t last = access->clusterToSector(b) + sectorsPerCluster - 1;
    scanDialog->unreadableRange(first, last);
    if (!unreadableSpans.empty() && unreadableSpans.back().second + 1 == first)
        unreadableSpans.back().second = last;
    else
        unreadableSpans.push_back({first, last});
    if (!inKnownUnreadable(a, b, true))
        failedStretchBytes += sectors * sectorSize;
    if (failedStretchBytes >= kDeadStretchBytes) {
        deadSource = true;
        lostSource = true;
    }
    breakStream();
}

bool CScanner::inKnownUnreadable(uint64_t a, uint64_t b, bool wholly) {
    if (knownUnreadable.empty())
        return false;
    const uint64_t from = access->sectorToByteOffset(access->clusterToSector(a));
    const uint64_t to = access->sectorToByteOffset(access->clusterToSector(b)) + clusterSize;
    // The first area that ends after from.
    const auto area = std::upper_bound(
        knownUnreadable.begin(), knownUnreadable.end(), from,
        [](uint64_t at, const std::pair<uint64_t, uint64_t>& x) { return at < x.second; });
    if (area == knownUnreadable.end() || area->first >= to)
        return false;
    return !wholly || (area->first <= from && area->second >= to);
}

void CScanner::noteRead(bool ok) {
    if (ok) {
        failedStretchBytes = 0;
        failedStretchReads = 0;
        return;
    }
    if (++failedStretchReads >= kDeadStretchReads) {
        deadSource = true;
        lostSource = true;
    }
}

void CScanner::feedSectors(uint64_t firstSector, uint32_t count, unsigned char* data) {
    if (firstSector < skipBelowSector) {
        // A resumed sweep: the sectors before its point were tested before.
        const uint32_t skipped = uint32_t(std::min<uint64_t>(count, skipBelowSector - firstSector));
        firstSector += skipped;
        count -= skipped;
        data += size_t(skipped) * sectorSize;
    }
    if (count == 0)
        return;
    unsigned char* bytes = data;
    if (holding) {
        // The thorough mode follows the stream of free clusters whether
        // or not they lie next to each other.
        if (heldSector + 1 == firstSector || carver->followsOverGaps()) {
            // The run continues the held sector: put it back in front, so
            // that its header walk reads this run's first bytes behind it.
            bytes = data - sectorSize;
            std::memcpy(bytes, held.data(), sectorSize);
            inHandFirst = heldSector;
            inHandBase = bytes;
            testSector(heldSector, bytes);
            bytes = data;
            holding = false;
        } else {
            flushHeldSector();
            inHandFirst = firstSector;
            inHandBase = data;
        }
    } else {
        inHandFirst = firstSector;
        inHandBase = data;
    }
    if (count > 1)
        carver->feedSectors(firstSector, count - 1, bytes);
    std::memcpy(held.data(), bytes + size_t(count - 1) * sectorSize, sectorSize);
    heldSector = firstSector + count - 1;
    holding = true;
}

void CScanner::flushHeldSector() {
    if (!holding)
        return;
    holding = false;
    // Zeros follow the held copy: nothing continues it.
    std::memset(held.data() + sectorSize, 0, held.size() - sectorSize);
    inHandFirst = heldSector;
    inHandBase = held.data();
    testSector(heldSector, held.data());
}

void CScanner::breakStream() {
    flushHeldSector();
    carver->breakStream();
}

void CScanner::testSector(uint64_t sector, const unsigned char* bytes) {
    carver->feedSector(sector, bytes);
}

void CScanner::photoFound() {
    // A photo known with its sectors in hand is written at once, from
    // them, before it is counted; the others are taken after each run.
    if (carver->photosInHand())
        takePhotos(false);
    countFoundFile();
}

void CScanner::takePhotos(bool holdListed) {
    std::vector<std::unique_ptr<CBaseFile>> photos;
    carver->takePhotos(photos, holdListed);
    for (auto& photo : photos) {
        if (writeAsFound)
            writeFound(photo.get());
        else
            found.push_back(std::move(photo));
    }
}

void CScanner::finishCarving() {
    carver->finish();
    // No listed deleted file replaces a photo any more.
    takePhotos(false);
    partialFiles = carver->takePartials();
    duplicateCount = carver->duplicatesSkipped();
    carver.reset();
}

void CScanner::countFoundFile() {
    ++fileCount;
    showText(CScanFrontEnd::kFoundLabel,
             format("找到%u个文件", fileCount + resume.writtenBefore()));
    scanDialog->publishFoundCount(fileCount);
}

void CScanner::writeReport() {
    reportFile.clear();
    const int folderFd = writer.openOutputFolder(reportError);
    if (folderFd < 0)
        return;
    tagReportScan scan;
    scan.clusterSize = clusterSize;
    scan.clusterCount = clusterCount;
    scan.outcome = lostSource         ? "source lost"
                   : !sweepComplete() ? "stopped"
                   : unreadable > 0   ? "completed with unreadable sectors"
                                      : "completed";
    bool written = false;
    try {
        const std::string text = CDfxmlReport::document(reportSource, scan, log);
        written = CDfxmlReport::write(folderFd, text, writer.owner(), writer.ownerGroupId(),
                                      reportFile, reportError);
    } catch (const std::exception& failure) {
        reportError = failure.what();
    }
    if (written)
        reportError.clear();
    writer.closeOutputFolder(folderFd);
}
