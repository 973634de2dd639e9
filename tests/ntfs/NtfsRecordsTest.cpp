/*
 * Builds small NTFS images in memory, opens a CNTFSVolume on them, and checks how CFileRecord does
 * four things: fetching one MFT record, undoing its update sequence, walking its attributes into
 * per-type lists, and following attribute lists into child records. Each test first writes records
 * with putRecord, then edits image bytes to tear, misplace or forge a single field. It then
 * expects a given result and LastFailure value. The tests keep one order: write the image, open
 * the volume, ReadRecord, optionally SetAttributeMask, then LoadAttributes. Attributes selected in
 * a child record named by an attribute list are moved into the parent's lists.
 */
#include "CNtfsTestImage.h"

#include "ntfs/CAttrBase.h"
#include "ntfs/CAttrResident.h"
#include "ntfs/CAttr_AttrList.h"
#include "ntfs/CAttr_FileName.h"
#include "ntfs/CFileRecord.h"
#include "ntfs/CNTFSVolume.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using Image = CNtfsTestImage;
using Record = CNtfsTestImage::CRecord;

namespace {

// Raw bytes of s without a terminating zero, used as resident attribute values that valueOf can
// turn back into text for comparison.
std::vector<uint8_t> text(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The value of a resident attribute as text.
std::string valueOf(CAttrBase* attribute) {
    // A missing attribute gives a marker string, so the EXPECT_EQ that follows reports a readable
    // mismatch instead of dereferencing null.
    if (!attribute)
        return "<none>";
    // Sized from DataSize, then cut to the count ReadAt reports, so a short read shows up as a
    // shorter string rather than as trailing zeros.
    std::string out(attribute->DataSize(), '\0');
    uint32_t got = 0;
    attribute->ReadAt(0, out.data(), static_cast<uint32_t>(out.size()), got);
    out.resize(got);
    return out;
}

// One 32-byte attribute list entry.
std::vector<uint8_t> listEntry(uint32_t type, uint64_t record, uint16_t length = 32) {
    // Only the type (bytes 0-3), the entry length (bytes 4-5), byte 7 and the record number in the
    // six bytes from 0x10 are set, all little-endian; the rest stays zero. The length may be
    // passed below 32 to forge a malformed entry, while the vector stays 32 bytes.
    std::vector<uint8_t> e(32);
    for (int i = 0; i < 4; ++i)
        e[i] = (type >> (8 * i)) & 0xFF;
    e[4] = length & 0xFF;
    e[5] = length >> 8;
    e[7] = 0x1A;
    for (int i = 0; i < 6; ++i)
        e[0x10 + i] = (record >> (8 * i)) & 0xFF;
    return e;
}

// Joins list entries in the given order into one attribute-list value.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each test gets its own standard image; open() builds a volume over it and keeps it in volume.
class NtfsRecord : public ::testing::Test {
protected:
    Image image = Image::standardVolume();
    std::unique_ptr<CNTFSVolume> volume;
    // Replaces the held volume, so a CFileRecord must be built on the volume this call just
    // returned. Also checks that the image opens fully ready.
    CNTFSVolume& open() {
        volume = std::make_unique<CNTFSVolume>(image.device());
        EXPECT_TRUE(volume->IsReady());
        return *volume;
    }
};

} // namespace

TEST_F(NtfsRecord, UndoesTheUpdateSequenceOfEveryStride) {
    // A value byte pair that lands on offset 510, where the update sequence
    // number is stored on disk; offset 1022 gets its value from the array.
    std::vector<uint8_t> value(600, 0);
    // The resident value starts at record offset 0x50 here, so index 460 is record offset 510, the
    // last two bytes of the first 512-byte stride.
    value[510 - 0x50] = 0x51;
    value[511 - 0x50] = 0x52;
    image.putRecord(20, Record().resident(0x80, value));
    // Record 20 lies 20 * 1024 bytes past the MFT start. Both stride ends hold the sequence number
    // on disk, so the 0x51 0x52 expected at 510 can only come back from the array.
    const uint64_t at = image.mftOffset() + 20 * 1024;
    ASSERT_EQ(image.bytes[at + 510], Image::kUsn & 0xFF);
    ASSERT_EQ(image.bytes[at + 1022], Image::kUsn & 0xFF);
    image.bytes[at + 0x34] = 0x61; // replacement value of the second stride
    image.bytes[at + 0x35] = 0x62;
    // ReadRecord copies each array entry back over its stride end. The sequence number is at 0x30,
    // the first stride's bytes at 0x32 and the second's at 0x34, so 1022-1023 read 0x61 0x62
    // although the value never held them.
    CFileRecord record(&open());
    ASSERT_TRUE(record.ReadRecord(20));
    EXPECT_EQ(record.Image()[510], 0x51);
    EXPECT_EQ(record.Image()[511], 0x52);
    EXPECT_EQ(record.Image()[1022], 0x61);
    EXPECT_EQ(record.Image()[1023], 0x62);
    EXPECT_EQ(record.RecordNumber(), 20u);
}

TEST(NtfsRecordStrides, UndoTheUpdateSequenceEvery512BytesOnLargeSectors) {
    // 4096-byte sectors and records: the update sequence still protects
    // every 512 bytes, so offsets 510, 1022, ... 4094 are all restored.
    CNtfsTestImage::tagGeometry g;
    g.bytesPerSector = 4096;
    g.sectorsPerCluster = 1;
    g.clustersPerRecord = 1;
    g.totalSectors = 64;
    Image image(g);
    std::vector<uint8_t> value(4096 - 0x60 - 0x18 - 16, 0);
    // The value starts at record offset 0x60 here, so index end - 0x60 lands on record offset end.
    // Each stride's last pair gets its stride number and 0x77: 1022 gets 1, and 3582, the last end
    // below 4000, gets 6.
    for (uint32_t end = 510; end < 4096 - 0x60; end += 512) {
        value[end - 0x60] = static_cast<uint8_t>(end / 512);
        value[end - 0x60 + 1] = 0x77;
    }
    image.putRecord(20, Record().resident(0x80, value));
    CNTFSVolume volume(image.device());
    ASSERT_TRUE(volume.IsOpen());
    // One cluster of 4096 bytes per record gives a 4096-byte record, so eight 512-byte strides
    // have to be restored.
    ASSERT_EQ(volume.FileRecordSize(), 4096u);
    CFileRecord record(&volume);
    ASSERT_TRUE(record.ReadRecord(20));
    // A stride left unrestored would show the sequence number here instead of its stride number.
    for (uint32_t end = 510; end < 4096 - 0x60; end += 512) {
        EXPECT_EQ(record.Image()[end], end / 512) << end;
        EXPECT_EQ(record.Image()[end + 1], 0x77) << end;
    }
}

TEST_F(NtfsRecord, RefusesTornOrForeignRecords) {
    image.putRecord(20, Record().resident(0x80, text("x")));
    // Byte 1022 ends the second stride; flipping it makes it differ from the sequence number,
    // which ReadRecord refuses as Corrupt.
    image.bytes[image.mftOffset() + 20 * 1024 + 1022] ^= 0xFF; // second stride torn
    image.putRecord(21, Record().resident(0x80, text("x")));
    // The record's signature is overwritten, so it is no longer taken as a file record.
    std::memcpy(image.bytes.data() + image.mftOffset() + 21 * 1024, "BAAD", 4);
    Record badUsa;
    badUsa.usaOffset = 0x30;
    image.putRecord(22, badUsa);
    // The update sequence array placed where it would run past the record.
    image.bytes[image.mftOffset() + 22 * 1024 + 4] = 0xFC;
    image.bytes[image.mftOffset() + 22 * 1024 + 5] = 0x03;

    CFileRecord record(&open());
    // A corrupt record keeps its number but drops its image, so LoadAttributes has nothing to walk
    // and fails.
    for (uint64_t n : {20, 21, 22}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(record.ReadRecord(n));
        EXPECT_EQ(record.RecordNumber(), n); // fetched, then refused
        EXPECT_EQ(record.Image(), nullptr);
        EXPECT_EQ(record.LastFailure(), CFileRecord::Failure::Corrupt);
        EXPECT_FALSE(record.LoadAttributes());
    }
    // A record past the end of the MFT data cannot be fetched at all: a read
    // error, not a corrupt record.
    EXPECT_FALSE(record.ReadRecord(40));
    // Unlike a corrupt record, a failed fetch resets the number to kNoRecord. The MFT data holds 8
    // * 4096 bytes, that is 32 records, so record 40 lies past it.
    EXPECT_EQ(record.RecordNumber(), CFileRecord::kNoRecord);
    EXPECT_EQ(record.LastFailure(), CFileRecord::Failure::ReadError);
    // The largest 48-bit record number; its byte offset lies far beyond the image, so it also
    // fails as a read error.
    EXPECT_FALSE(record.ReadRecord(~0ull >> 16));
    EXPECT_EQ(record.RecordNumber(), CFileRecord::kNoRecord);
    EXPECT_EQ(record.LastFailure(), CFileRecord::Failure::ReadError);
    image.putRecord(23, Record().resident(0x80, text("x")));
    // A second volume is opened after record 23 is written; a clean read and load leave
    // LastFailure at None.
    CFileRecord good(&open());
    EXPECT_TRUE(good.ReadRecord(23));
    EXPECT_TRUE(good.LoadAttributes());
    EXPECT_EQ(good.LastFailure(), CFileRecord::Failure::None);
}

TEST_F(NtfsRecord, ReadsLowRecordsDirectlyAndOthersThroughTheMftData) {
    // $MFT data: records 0-15 in clusters 48-51, records 16-31 in 40-43.
    image.putRecord(0,
                    Record().nonResident(0x80, {0x11, 0x04, 0x30, 0x11, 0x04, 0xF8}, 7, 8 * 4096));
    // Record 15 is written both at its plain MFT position and inside the first run of the MFT
    // data, at 48 * 4096 + 15 * 1024; only the plain copy is expected back.
    image.putRecord(15, Record().resident(0x80, text("15 direct")));
    image.putRecordAt(48 * 4096 + 15 * 1024, Record().resident(0x80, text("15 via data")));
    // Record 16 is the first record of the second run, so its copy through the data sits at that
    // run's start, 40 * 4096.
    image.putRecord(16, Record().resident(0x80, text("16 direct")));
    image.putRecordAt(40 * 4096, Record().resident(0x80, text("16 via data")));

    CFileRecord record(&open());
    ASSERT_NE(volume->MftData(), nullptr);
    ASSERT_TRUE(record.ReadRecord(15));
    ASSERT_TRUE(record.LoadAttributes());
    EXPECT_EQ(valueOf(record.FirstUnnamedData()), "15 direct");
    ASSERT_TRUE(record.ReadRecord(16));
    ASSERT_TRUE(record.LoadAttributes());
    EXPECT_EQ(valueOf(record.FirstUnnamedData()), "16 via data");

    // Without $MFT data record 16 is read directly.
    image.putRecord(0, Record().standardInformation());
    CFileRecord direct(&open());
    ASSERT_EQ(volume->MftData(), nullptr);
    ASSERT_TRUE(direct.ReadRecord(16));
    ASSERT_TRUE(direct.LoadAttributes());
    EXPECT_EQ(valueOf(direct.FirstUnnamedData()), "16 direct");
}

TEST_F(NtfsRecord, LoadsTheSelectedAttributeTypes) {
    // A named $DATA comes before the unnamed one. Attributes(0x80) keeps their on-disk order,
    // while FirstUnnamedData skips the named one.
    image.putRecord(20, Record()
                            .standardInformation()
                            .resident(0x30, std::vector<uint8_t>(0x44, 0))
                            .resident(0x80, text("named"), u"alt")
                            .resident(0x80, text("main")));
    image.putRecord(21, Record());
    CFileRecord record(&open());
    ASSERT_TRUE(record.ReadRecord(20));
    // Bit n selects type 0x10 * (n + 1). So 0x83 sets bits 0, 1 and 7, that is 0x10, 0x20 and
    // 0x80, and leaves 0x30 out.
    record.SetAttributeMask(0x83);
    ASSERT_TRUE(record.LoadAttributes());
    EXPECT_EQ(record.Attributes(0x10).Count(), 1u);
    EXPECT_EQ(record.Attributes(0x30).Count(), 0u); // $FILE_NAME not selected
    EXPECT_EQ(valueOf(record.Attributes(0x80).First()), "named");
    EXPECT_EQ(valueOf(record.FirstUnnamedData()), "main");

    // With every type selected, $FILE_NAME is built as a CAttr_FileName, which the dynamic_cast
    // below checks.
    record.SetAttributeMask(CFileRecord::kAllAttributes);
    ASSERT_TRUE(record.LoadAttributes()); // loading again replaces the lists
    EXPECT_EQ(record.Attributes(0x80).Count(), 2u);
    EXPECT_NE(dynamic_cast<CAttr_FileName*>(record.Attributes(0x30).First()), nullptr);

    ASSERT_TRUE(record.ReadRecord(21)); // only the end marker
    EXPECT_TRUE(record.LoadAttributes());
    // Every type from 0x10 to 0x100 in steps of 0x10 must be empty, which also shows that loading
    // record 21 cleared the lists filled from record 20.
    for (uint32_t type = 0x10; type <= 0x100; type += 0x10)
        EXPECT_EQ(record.Attributes(type).Count(), 0u);
}

TEST_F(NtfsRecord, RefusesCompressedOrEncryptedRecords) {
    // 0x800 and 0x4000 are the compressed and encrypted file attribute flags in
    // $STANDARD_INFORMATION. Each pass rewrites record 20 and opens a new volume.
    for (uint32_t flags : {0x800u, 0x4000u}) {
        image.putRecord(20, Record().standardInformation(flags).resident(0x80, text("d")));
        CFileRecord record(&open());
        ASSERT_TRUE(record.ReadRecord(20));
        record.SetAttributeMask(0x83);
        // The refusal comes during the walk: $STANDARD_INFORMATION is already in its list, and the
        // $DATA after it is never added.
        EXPECT_FALSE(record.LoadAttributes());
        EXPECT_EQ(record.LastFailure(), CFileRecord::Failure::Unsupported);
        EXPECT_EQ(record.Attributes(0x10).Count(), 1u); // what was added stays
        EXPECT_EQ(record.Attributes(0x80).Count(), 0u);
    }
}

TEST_F(NtfsRecord, EndsTheWalkAtMalformedAttributes) {
    // A bare 24-byte attribute header with only type and length set. It is appended after a good
    // $DATA so that the walk's next step is malformed.
    auto header = [](uint32_t type, uint32_t length) {
        std::vector<uint8_t> a(24, 0);
        std::memcpy(a.data(), &type, 4);
        std::memcpy(a.data() + 4, &length, 4);
        return a;
    };
    struct Case {
        const char* what;
        Record record;
        bool loads;
        uint32_t dataCount;
    } cases[] = {
        {"length 0", Record().resident(0x80, text("a")).raw(header(0x80, 0)), true, 1},
        {"length below a header", Record().resident(0x80, text("a")).raw(header(0x80, 8)), true, 1},
        {"length past the record", Record().resident(0x80, text("a")).raw(header(0x80, 4000)), true,
         1},
        {"type past the lists", Record().resident(0x80, text("a")).raw(header(0x110, 24)), false,
         1},
        {"resident value past the attribute", Record().raw([] {
             std::vector<uint8_t> a(24, 0);
             a[0] = 0x80;
             a[4] = 24;
             a[0x10] = 0x40; // 64-byte value in a 24-byte attribute
             // The value offset 0x18 points just past the 24-byte header, so a 64-byte value would
             // run to byte 88.
             a[0x14] = 0x18;
             return a;
         }()),
         false, 0},
        {"non-resident header cut short", Record().raw([] {
             std::vector<uint8_t> a(0x30, 0);
             a[0] = 0x80;
             a[4] = 0x30;
             // Byte 8 set marks the attribute non-resident, and this case expects its 0x30-byte
             // length to be too short for that header.
             a[8] = 1;
             return a;
         }()),
         false, 0},
    };
    // Bad lengths end the walk without error and keep the $DATA already added. A type past 0x100,
    // or a value or header that does not fit, fails as Corrupt. A type of 0x110 still leaves the
    // earlier $DATA in its list.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        image.putRecord(20, c.record);
        CFileRecord record(&open());
        ASSERT_TRUE(record.ReadRecord(20));
        EXPECT_EQ(record.LoadAttributes(), c.loads);
        EXPECT_EQ(record.LastFailure(),
                  c.loads ? CFileRecord::Failure::None : CFileRecord::Failure::Corrupt);
        EXPECT_EQ(record.Attributes(0x80).Count(), c.dataCount);
    }
    // A first attribute offset pointing at the record's last bytes.
    image.putRecord(20, Record());
    // Offset 0x14 holds the first attribute's offset. 0x3FE is 1022, two bytes before the end and
    // too few for a type field, so the walk finds nothing and still succeeds.
    image.bytes[image.mftOffset() + 20 * 1024 + 0x14] = 0xFE;
    image.bytes[image.mftOffset() + 20 * 1024 + 0x15] = 0x03;
    CFileRecord record(&open());
    ASSERT_TRUE(record.ReadRecord(20));
    EXPECT_TRUE(record.LoadAttributes());
}

TEST_F(NtfsRecord, PullsAttributesInThroughTheAttributeList) {
    // Record 20 lists: its own $DATA (skipped), a $DATA in 21, a $FILE_NAME
    // in 21 (not selected), a list entry pointing to 22 (never followed).
    const std::vector<uint8_t> list = concat(
        {listEntry(0x80, 20), listEntry(0x80, 21), listEntry(0x30, 21), listEntry(0x20, 22)});
    image.putRecord(
        20, Record().standardInformation().resident(0x20, list).resident(0x80, text("own")));
    image.putRecord(21, Record()
                            .resident(0x30, std::vector<uint8_t>(0x44, 0))
                            .resident(0x80, text("moved"))
                            .resident(0xB0, text("b")));
    // Record 22 lists record 20 again: a cycle if it were followed.
    image.putRecord(22, Record().resident(0x20, listEntry(0x80, 20)));

    CFileRecord record(&open());
    ASSERT_TRUE(record.ReadRecord(20));
    record.SetAttributeMask(0x83);
    // Mask 0x83 selects $DATA and the attribute list, so the list is walked. The entry naming
    // record 20 itself is skipped, record 21 is loaded as a child, and the 0x30 entry is left out
    // as unselected.
    ASSERT_TRUE(record.LoadAttributes());
    CSList<CAttrBase>& data = record.Attributes(0x80);
    ASSERT_EQ(data.Count(), 2u);
    EXPECT_EQ(valueOf(data.First()), "moved"); // moved in before the owner's own
    EXPECT_EQ(valueOf(data.Next()), "own");
    EXPECT_EQ(record.Attributes(0x30).Count(), 0u);
    auto* attrList = dynamic_cast<CAttr_AttrList<CAttrResident>*>(record.Attributes(0x20).First());
    ASSERT_NE(attrList, nullptr);
    ASSERT_EQ(attrList->ChildRecords().Count(), 1u);
    CFileRecord* child = attrList->ChildRecords().First();
    EXPECT_EQ(child->RecordNumber(), 21u);
    // The child is loaded only for the selected types its entries name: one $DATA entry gives bit
    // 7 alone.
    EXPECT_EQ(child->AttributeMask(), 1u << 7);
    EXPECT_EQ(child->Attributes(0x80).Count(), 0u); // emptied by the move
    EXPECT_EQ(child->Attributes(0xB0).Count(), 0u); // not selected in the child

    // Record 22 with all types selected: its entry names record 20, which is
    // loaded for its $DATA only, so 20's own list (naming 22) is not followed.
    CFileRecord cyclic(volume.get());
    // Reuses the fixture's volume instead of calling open(), so the records above stay on a live
    // volume.
    ASSERT_TRUE(cyclic.ReadRecord(22));
    ASSERT_TRUE(cyclic.LoadAttributes());
    ASSERT_EQ(cyclic.Attributes(0x80).Count(), 1u);
    EXPECT_EQ(valueOf(cyclic.Attributes(0x80).First()), "own");
}

TEST_F(NtfsRecord, StopsFollowingAMalformedAttributeList) {
    // moved is the expected $DATA count on record 20, which has none of its own.
    struct Case {
        const char* what;
        std::vector<uint8_t> list;
        uint32_t moved;
    } cases[] = {
        {"entry length 0", concat({listEntry(0x80, 21, 0), listEntry(0x80, 21)}), 0},
        {"entry shorter than an entry", concat({listEntry(0x80, 21, 8), listEntry(0x80, 21)}), 0},
        {"type 0 ends the list", concat({listEntry(0, 21), listEntry(0x80, 21)}), 0},
        {"entry cut by the end of the value",
         [] {
             std::vector<uint8_t> e = listEntry(0x80, 21);
             // Cut to 31 bytes, one short of a full entry, so the stated entry length of 32
             // overruns the value.
             e.resize(31);
             return e;
         }(),
         0},
        {"unreadable record stops the walk", concat({listEntry(0x80, 9999), listEntry(0x80, 21)}),
         0},
        {"the same record twice moves twice", concat({listEntry(0x80, 21), listEntry(0x80, 21)}),
         2},
    };
    // Record 21 is the only record holding data; record 20 gets just the list, so any $DATA
    // counted on it came through the list.
    image.putRecord(21, Record().resident(0x80, text("moved")));
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        image.putRecord(20, Record().resident(0x20, c.list));
        CFileRecord record(&open());
        ASSERT_TRUE(record.ReadRecord(20));
        record.SetAttributeMask(0x83);
        // Every malformed list still loads: the walk stops at the bad entry and keeps the list
        // attribute itself. Record 9999 cannot be read, so the good entry after it is never
        // reached. A repeated entry moves record 21's $DATA once per entry.
        EXPECT_TRUE(record.LoadAttributes());
        EXPECT_EQ(record.Attributes(0x20).Count(), 1u);
        EXPECT_EQ(record.Attributes(0x80).Count(), c.moved);
    }
}
