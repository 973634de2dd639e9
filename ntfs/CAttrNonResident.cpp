/*
 * Reads a non-resident attribute's data by decoding its mapping pairs into runs that map VCNs,
 * counted from the attribute's own start, to LCNs. Byte reads are then turned into cluster reads
 * on the device. The constructor decodes the runs once and keeps whether that worked in runsValid.
 * ReadAt clamps a request to the data size and passes it to ReadRange, which reads a partial first
 * cluster, then whole clusters straight into the caller's buffer, then a partial last cluster. The
 * partial clusters go through one lazily made cluster buffer. AppendPiece joins the runs of a
 * following extent, so one object reads the whole data.
 */
#include "ntfs/CAttrNonResident.h"

#include "ntfs/tagNtfsLayout.h"
#include "platform/CDevice.h"

#include <algorithm>
#include <cstring>
#include <new>

using Attr = tagNtfsAttrHeader;

// Only the fixed non-resident fields and the run offset are checked here; DecodeRuns further
// requires that offset to lie strictly inside the attribute.
bool CAttrNonResident::HeaderFits(const CByteView& header) {
    return header.size() >= Attr::kNonResidentSize &&
           header.le16(Attr::kRunsOffsetOffset) <= header.size();
}

CAttrNonResident::CAttrNonResident(CByteView header, CFileRecord* record)
    : CAttrBase(header, record), startingVcn(header.le64(Attr::kStartingVcnOffset)),
      lastVcn(header.le64(Attr::kLastVcnOffset)),
      allocatedSize(header.le64(Attr::kAllocatedSizeOffset)),
      dataSize(header.le64(Attr::kDataSizeOffset)) {
    // The VCN bounds read above must already be set, because DecodeRuns limits every run to
    // lastVcn - startingVcn.
    runsValid = DecodeRuns();
}

CAttrNonResident::~CAttrNonResident() {
    clusterBuffer.reset();
    runs.Clear();
}

uint64_t CAttrNonResident::DataSize(uint64_t* allocated) const {
    if (allocated)
        *allocated = allocatedSize;
    return dataSize;
}

// The first byte of an entry packs two field widths: the low nibble gives the bytes of the cluster
// count, the high nibble those of the signed LCN delta. For example, 0x21 means a 1-byte count
// followed by a 2-byte delta. Stop means the entry is not decoded and pos is not moved. Truncated
// means the entry runs past the attribute.
CAttrNonResident::EntryResult CAttrNonResident::DecodeRunEntry(size_t& pos, uint64_t& count,
                                                               int64_t& delta) const {
    const uint8_t h = header.u8(pos);
    const unsigned countBytes = h & tagNtfsRun::kLengthBytesMask;
    const unsigned deltaBytes = h >> tagNtfsRun::kDeltaBytesShift;
    if (countBytes > tagNtfsRun::kMaxFieldBytes || deltaBytes > tagNtfsRun::kMaxFieldBytes)
        return EntryResult::Stop;
    if (!header.has(pos, 1u + countBytes + deltaBytes))
        return EntryResult::Truncated;
    ++pos;
    count = 0;
    for (unsigned i = 0; i < countBytes; ++i)
        count |= uint64_t(header.u8(pos + i)) << (8 * i);
    // A count of 2^63 or more ends decoding in the same way as an oversized field, which
    // DecodeRuns treats as the end of the runs.
    if (count >> 63)
        return EntryResult::Stop;
    pos += countBytes;
    // An entry with no delta bytes yields delta 0, which DecodeRuns turns into a sparse run.
    if (deltaBytes == 0) {
        delta = 0;
        return EntryResult::Decoded;
    }
    // This sign-extends the little-endian delta. The value starts as all ones when the top byte's
    // high bit is set, and each byte then replaces its slot. For example, the bytes 0x00 0xFF give
    // 0xFFFFFFFFFFFFFF00, which is -256.
    uint64_t value = (header.u8(pos + deltaBytes - 1) & 0x80) ? ~uint64_t(0) : 0;
    for (unsigned i = 0; i < deltaBytes; ++i) {
        value &= ~(uint64_t(0xFF) << (8 * i));
        value |= uint64_t(header.u8(pos + i)) << (8 * i);
    }
    delta = static_cast<int64_t>(value);
    pos += deltaBytes;
    return EntryResult::Decoded;
}

// Runs are appended in ascending VCN order from 0, which ReadVcnRange's in-order walk relies on.
// The method returns true at the end byte or at a Stop entry. It returns false when an entry is
// truncated, has a zero count, drives the LCN negative or out of range, or reaches past the VCN
// range, or when no end byte lies inside the attribute.
bool CAttrNonResident::DecodeRuns() {
    // The mapping pairs end at a 0 byte, which must lie inside the attribute.
    size_t pos = header.le16(Attr::kRunsOffsetOffset);
    if (pos >= header.size())
        return false;
    if (header.u8(pos) == tagNtfsRun::kEnd)
        return true;
    const uint64_t vcnRange = lastVcn - startingVcn;
    int64_t lcn = 0;
    uint64_t vcn = 0;
    for (;;) {
        uint64_t count = 0;
        int64_t delta = 0;
        EntryResult result = DecodeRunEntry(pos, count, delta);
        if (result == EntryResult::Stop)
            return true;
        if (result == EntryResult::Truncated || count == 0)
            return false;
        // Deltas are relative to the previous run's LCN. A sparse run adds 0, so the next delta
        // still counts from the last real LCN.
        if (__builtin_add_overflow(lcn, delta, &lcn) || lcn < 0)
            return false;
        // Each run must end within the VCN range, written so that it cannot overflow. For example,
        // with VCNs 0..99 (vcnRange 99) and vcn at 90, a count of 10 passes (9 <= 9) but 11 fails.
        // In that case the runs decoded so far are dropped.
        if (vcn > vcnRange || count - 1 > vcnRange - vcn) {
            runs.Clear();
            return false;
        }
        auto* entry = new (std::nothrow) tagDataRun_Entry;
        if (!entry)
            return false;
        // A delta of 0 marks a sparse run; lcn -1 makes ReadLcnRange fill it with zeros.
        entry->lcn = delta == 0 ? -1 : lcn;
        entry->clusters = count;
        entry->startVcn = vcn;
        entry->lastVcn = vcn + count - 1;
        if (!runs.Append(entry)) {
            delete entry;
            return false;
        }
        vcn += count;
        // After each entry, the next header byte must still lie inside the attribute.
        if (pos >= header.size())
            return false;
        if (header.u8(pos) == tagNtfsRun::kEnd)
            return true;
    }
}

// Reads n clusters from lcn into buffer; an lcn of -1 gives zeros. The byte count is passed to the
// device as 32 bits, so n clusters must fit in a uint32_t, as the callers' buffer sizes ensure.
bool CAttrNonResident::ReadLcnRange(int64_t lcn, uint64_t n, uint8_t* buffer) {
    const uint64_t bytes = n * clusterSize; // callers keep this within their buffer
    if (lcn == -1) {
        std::memset(buffer, 0, bytes);
        return true;
    }
    if (lcn < 0 || uint64_t(lcn) > UINT64_MAX / clusterSize)
        return false;
    int error = 0;
    return device->readExactly(uint64_t(lcn) * clusterSize, buffer, static_cast<uint32_t>(bytes),
                               error);
}

// vcn counts from the attribute's starting VCN, as the runs do. The request must lie inside the
// attribute and fit bufferSize. The method returns true even when a read fails or a run is missing
// partway. In that case bytesRead counts only the clusters delivered, so callers must compare it
// with what they asked for. For example, with runs 0..9 at LCN 100 and 10..19 at LCN 500, vcn 8
// and n 4 read 2 clusters from LCN 108, then 2 from LCN 500.
bool CAttrNonResident::ReadVcnRange(uint64_t vcn, uint64_t n, uint8_t* buffer, uint32_t bufferSize,
                                    uint32_t& bytesRead) {
    uint64_t delivered = 0;
    bytesRead = 0;
    const uint64_t total = lastVcn - startingVcn + 1;
    if (n > total || vcn > total - n)
        return false;
    if (bufferSize / clusterSize < n)
        return false;
    for (tagDataRun_Entry* run = runs.First(); run && n != 0; run = runs.Next()) {
        if (vcn < run->startVcn || vcn > run->lastVcn)
            continue;
        const uint64_t k = std::min(n, run->lastVcn - vcn + 1);
        int64_t lcn = -1;
        if (run->lcn != -1) {
            const uint64_t first = uint64_t(run->lcn) + (vcn - run->startVcn);
            if (first > uint64_t(INT64_MAX))
                break;
            lcn = static_cast<int64_t>(first);
        }
        if (!ReadLcnRange(lcn, k, buffer))
            break;
        buffer += k * clusterSize;
        delivered += k;
        n -= k;
        vcn += k;
    }
    bytesRead = static_cast<uint32_t>(delivered * clusterSize);
    return true;
}

// The buffer is made on first use and reused afterwards. ReadAt frees it after each call when
// clusters are larger than kKeptClusterBuffer.
bool CAttrNonResident::ReadOneCluster(uint64_t vcn) {
    if (!clusterBuffer) {
        clusterBuffer.reset(new (std::nothrow) uint8_t[clusterSize]);
        if (!clusterBuffer)
            return false;
    }
    uint32_t got = 0;
    return ReadVcnRange(vcn, 1, clusterBuffer.get(), clusterSize, got) && got == clusterSize;
}

// An offset equal to the data size gives true with 0 bytes; a larger one fails. For example, with
// dataSize 1000, offset 900 and length 4096, 100 bytes are read.
bool CAttrNonResident::ReadAt(uint64_t offset, void* out, uint32_t length, uint32_t& bytesRead) {
    bytesRead = 0;
    if (length == 0)
        return true;
    if (offset > dataSize)
        return false;
    if (length > dataSize - offset)
        length = static_cast<uint32_t>(dataSize - offset);
    if (length == 0)
        return true; // at the end of the data
    const bool read = ReadRange(offset, static_cast<uint8_t*>(out), length, bytesRead);
    if (clusterSize > kKeptClusterBuffer)
        clusterBuffer.reset();
    return read;
}

// Example with clusterSize 4096, offset 5000 and length 10000: vcn is 1 and r is 904. The method
// copies 3192 bytes from cluster 1, reads cluster 2 whole into the buffer, then copies 2712 bytes
// from cluster 3, which totals 10000.
bool CAttrNonResident::ReadRange(uint64_t offset, uint8_t* buffer, uint32_t length,
                                 uint32_t& bytesRead) {
    uint64_t vcn = offset / clusterSize;
    const uint32_t r = static_cast<uint32_t>(offset % clusterSize);
    if (r != 0) {
        if (!ReadOneCluster(vcn))
            return false;
        const uint32_t m = std::min(length, clusterSize - r);
        std::memcpy(buffer, clusterBuffer.get() + r, m);
        buffer += m;
        length -= m;
        bytesRead += m;
        vcn += 1;
    }
    if (length == 0)
        return true;
    const uint32_t w = length / clusterSize;
    if (w != 0) {
        const uint32_t bytes = w * clusterSize;
        uint32_t got = 0;
        if (!ReadVcnRange(vcn, w, buffer, bytes, got) || got != bytes)
            return false;
        buffer += bytes;
        bytesRead += bytes;
        vcn += w;
        length %= clusterSize;
        if (length == 0)
            return true;
    }
    if (!ReadOneCluster(vcn))
        return false;
    std::memcpy(buffer, clusterBuffer.get(), length);
    bytesRead += length;
    return true;
}

// Takes the extent that follows this one, whose runs count VCNs from 0, and copies its runs
// shifted onto this attribute's VCN axis. For example, if this covers 0..99 and the piece covers
// 100..149, base is 100 and the piece's runs 0..49 become 100..149. The piece itself is left
// unchanged.
bool CAttrNonResident::AppendPiece(CAttrNonResident& piece) {
    if (!runsValid || !piece.runsValid || lastVcn == UINT64_MAX ||
        piece.startingVcn != lastVcn + 1 || piece.lastVcn < piece.startingVcn)
        return false;
    // A piece's runs count VCNs from its own start.
    const uint64_t base = piece.startingVcn - startingVcn;
    for (tagDataRun_Entry* run = piece.runs.First(); run; run = piece.runs.Next()) {
        auto* entry = new (std::nothrow) tagDataRun_Entry(*run);
        if (!entry || !runs.Append(entry)) {
            delete entry;
            runsValid = false; // half joined: no read may trust the runs
            return false;
        }
        entry->startVcn += base;
        entry->lastVcn += base;
    }
    // Raising lastVcn is what lets ReadVcnRange accept the appended VCNs.
    lastVcn = piece.lastVcn;
    return true;
}
