/*
 * Finds deleted files whose data can still be located by reading the MFT through its own $DATA
 * attribute in chunks of whole records. Each free record is copied into one reused CFileRecord
 * that loads only $STANDARD_INFORMATION and $DATA. Loading $STANDARD_INFORMATION makes encrypted
 * or compressed records fail to load, so they are passed over.
 */
#include "ntfs/CDeletedDataFinder.h"

#include "ntfs/CAttrNonResident.h"
#include "ntfs/CFileRecord.h"
#include "ntfs/CNTFSVolume.h"
#include "ntfs/tagNtfsLayout.h"
#include "platform/CByteView.h"
#include "platform/CDevice.h"

#include <algorithm>
#include <memory>
#include <new>

CDeletedDataFinder::CDeletedDataFinder(CNTFSVolume& volume) : volume(volume) {}

bool CDeletedDataFinder::forEach(const std::function<bool(const tagDeletedData&)>& visit) {
    CAttrBase* mft = volume.MftData();
    const uint32_t recordSize = volume.FileRecordSize();
    // A record larger than kReadBytes would make chunk 0.
    if (!mft || recordSize == 0 || recordSize > kReadBytes)
        return false;
    // A hostile size (or sparse runs) cannot make the walk longer than the
    // device: the MFT lies on it.
    const uint64_t mftBytes = std::min(mft->DataSize(), volume.Device()->byteSize());
    // The chunk is a whole number of records. With a 1024-byte record it is exactly 1 MiB; with
    // 3000 bytes it is 1047000, which is 349 records.
    const uint32_t chunk = kReadBytes - kReadBytes % recordSize;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[chunk]);
    if (!buffer)
        return false;
    CFileRecord record(&volume);
    record.SetAttributeMask(tagNtfsAttrType::maskBit(tagNtfsAttrType::kStandardInformation) |
                            tagNtfsAttrType::maskBit(tagNtfsAttrType::kData));
    tagDeletedData found;
    for (uint64_t offset = 0; offset < mftBytes; offset += chunk) {
        // The last chunk may be shorter, and any tail shorter than a record is skipped by the
        // inner loop.
        const uint32_t want = uint32_t(std::min<uint64_t>(chunk, mftBytes - offset));
        if (!mft->ReadExactly(offset, buffer.get(), want))
            return false;
        const CByteView bytes(buffer.get(), want);
        for (uint32_t at = 0; at + recordSize <= want; at += recordSize) {
            const CByteView header = bytes.sub(at, recordSize);
            if (!header.equals(tagNtfsRecordHeader::kMagicOffset, "FILE",
                               tagNtfsRecordHeader::kMagicLength) ||
                (header.le16(tagNtfsRecordHeader::kFlagsOffset) & tagNtfsRecordHeader::kInUse))
                continue;
            const uint64_t number = (offset + at) / recordSize;
            // When visit returns false, the walk stops but still reports success.
            if (deletedData(number, header.data(), record, found) && !visit(found))
                return true;
        }
    }
    return true;
}

// Only the first unnamed $DATA of this record is used, so it must start at VCN 0; extents held in
// other records are not joined.
bool CDeletedDataFinder::deletedData(uint64_t number, const uint8_t* bytes, CFileRecord& record,
                                     tagDeletedData& found) {
    if (!record.TakeRecord(number, bytes) || !record.LoadAttributes())
        return false;
    auto* data = dynamic_cast<CAttrNonResident*>(record.FirstUnnamedData());
    if (!data || !data->IsDataValid() || data->StartingVcn() != 0)
        return false;
    found.record = number;
    found.dataSize = data->DataSize();
    found.runs.clear();
    const uint64_t clusterSize = volume.ClusterSize();
    uint64_t covered = 0;
    CSList<tagDataRun_Entry>& runs = data->Runs();
    for (tagDataRun_Entry* run = runs.First(); run; run = runs.Next()) {
        // A sparse run (lcn -1) or a run whose byte size would overflow rejects the record.
        if (run->lcn < 0 || run->clusters > UINT64_MAX / clusterSize)
            return false;
        const uint64_t bytesOfRun = run->clusters * clusterSize;
        // For example, with dataSize 5000 and 4096-byte clusters, a 1-cluster run covers 4096 and
        // is kept. A following 3-cluster run is also kept, raising covered to 16384, and any later
        // run is dropped by this break.
        if (covered >= found.dataSize)
            break; // runs past the data (preallocated clusters) are not its bytes
        if (found.runs.size() == kMaxRunsPerRecord)
            return false;
        found.runs.push_back(*run);
        if (__builtin_add_overflow(covered, bytesOfRun, &covered))
            return false;
    }
    return found.dataSize > 0 && covered >= found.dataSize;
}
