/*
 * Checks CRescueMap, which keeps a status for each byte range as an ordered list of blocks, and
 * CRescueMapFile, which writes and reads that map in ddrescue's mapfile layout. The map tests mark
 * ranges on a 100-byte map and compare the block list, flattened by blocksOf into words, with the
 * expected words. The file tests format a map and parse it back, and feed the parser texts it must
 * accept or refuse. They also run every fuzz corpus file through the parser.
 */
#include "imaging/CImagingJob.h"
#include "imaging/CRescueMap.h"
#include "imaging/CRescueMapFile.h"

#include "CTempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

namespace {

using Status = CRescueMap::Status;

// The blocks as "pos+size:status" words, for comparisons.
std::string blocksOf(const CRescueMap& map) {
    // Words are joined by single spaces, so a map with no blocks gives an empty string; the status
    // is the enum value taken as a character, such as '?' for NonTried.
    std::string text;
    for (const CRescueMap::tagBlock& b : map.blocks())
        text += (text.empty() ? "" : " ") + std::to_string(b.pos) + "+" + std::to_string(b.size) +
                ":" + char(b.status);
    return text;
}

TEST(RescueMap, MarksSplitAndMergeBlocksKeepingThemInOrder) {
    // Marks are ((pos, size), status), applied in order; a range reaching past the end is clipped
    // (90+50 becomes 90+10), one starting at the end is ignored, touching blocks of one status
    // merge, and re-marking a range with its surroundings' status leaves one block.
    struct tagCase {
        const char* name;
        std::vector<std::pair<std::pair<uint64_t, uint64_t>, Status>> marks;
        const char* blocks;
    };
    const tagCase cases[] = {
        {"untouched", {}, "0+100:?"},
        {"inside", {{{10, 20}, Status::Finished}}, "0+10:? 10+20:+ 30+70:?"},
        {"at the start", {{{0, 10}, Status::Finished}}, "0+10:+ 10+90:?"},
        {"to the end, clipped", {{{90, 50}, Status::BadSector}}, "0+90:? 90+10:-"},
        {"joins the neighbour before",
         {{{0, 10}, Status::Finished}, {{10, 10}, Status::Finished}},
         "0+20:+ 20+80:?"},
        {"fills a gap between two of its status",
         {{{0, 10}, Status::Finished}, {{20, 10}, Status::Finished}, {{10, 10}, Status::Finished}},
         "0+30:+ 30+70:?"},
        {"over several blocks",
         {{{0, 10}, Status::Finished},
          {{20, 10}, Status::BadSector},
          {{5, 30}, Status::NonTrimmed}},
         "0+5:+ 5+30:* 35+65:?"},
        {"back to the status around it",
         {{{10, 10}, Status::Finished}, {{10, 10}, Status::NonTried}},
         "0+100:?"},
        {"past the end", {{{100, 10}, Status::Finished}}, "0+100:?"},
    };
    for (const tagCase& c : cases) {
        CRescueMap map(100);
        for (const auto& m : c.marks)
            map.mark(m.first.first, m.first.second, m.second);
        EXPECT_EQ(blocksOf(map), c.blocks) << c.name;
    }
}

// The map is 0+10:? 10+10:- 20+30:? 50+10:- 60+40:?; nextBlock counts the block holding the
// position, so 15 finds 10, while previousBlock wants a block starting before it, so 51 finds 50
// and 10 finds none.
TEST(RescueMap, FindsBlocksByStatusAroundAPosition) {
    CRescueMap map(100);
    map.mark(10, 10, Status::BadSector);
    map.mark(50, 10, Status::BadSector);
    ASSERT_NE(map.nextBlock(0, Status::BadSector), nullptr);
    EXPECT_EQ(map.nextBlock(0, Status::BadSector)->pos, 10u);
    EXPECT_EQ(map.nextBlock(15, Status::BadSector)->pos, 10u);
    EXPECT_EQ(map.nextBlock(20, Status::BadSector)->pos, 50u);
    EXPECT_EQ(map.nextBlock(60, Status::BadSector), nullptr);
    EXPECT_EQ(map.previousBlock(50, Status::BadSector)->pos, 10u);
    EXPECT_EQ(map.previousBlock(51, Status::BadSector)->pos, 50u);
    EXPECT_EQ(map.previousBlock(10, Status::BadSector), nullptr);
    EXPECT_EQ(map.bytesWith(Status::BadSector), 20u);
    EXPECT_EQ(map.blocksWith(Status::NonTried), 3u);
    EXPECT_EQ(CImagingJob::unreadAreas(map).size(), 1u); // nothing finished: one area
}

// 0x1400 lies inside the NonScraped block at 0x1200; the find calls depend on the exact padding of
// the status line and of the eight-digit block lines.
TEST(RescueMapFile, WritesDdrescuesLayoutAndReadsItBack) {
    CRescueMap map(0x100000);
    map.mark(0, 0x1000, Status::Finished);
    map.mark(0x1000, 0x200, Status::BadSector);
    map.mark(0x1200, 0x10000, Status::NonScraped);
    map.phase = CRescueMap::Phase::Scraping;
    map.currentPos = 0x1400;
    const std::string text = CRescueMapFile::format(map, "vallora-recover test", "then");
    EXPECT_NE(text.find("0x00001400     /               1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("0x00000000  0x00001000  +\n0x00001000  0x00000200  -\n"),
              std::string::npos)
        << text;
    CRescueMap read;
    std::string error;
    ASSERT_TRUE(CRescueMapFile::parse(text, read, error)) << error;
    EXPECT_EQ(blocksOf(read), blocksOf(map));
    EXPECT_EQ(read.currentPos, 0x1400u);
    EXPECT_EQ(read.phase, CRescueMap::Phase::Scraping);
}

// An accepted text must give the listed blocks and a refused one a non-empty error; neighbours of
// one status merge, so 0 512 ? and 512 512 ? read as 0+1024:?.
TEST(RescueMapFile, ReadsWhatDdrescueWritesAndRefusesWhatItCannotBe) {
    struct tagCase {
        const char* name;
        std::string text;
        bool accepted;
        const char* blocks;
    };
    // A status line, so that most cases test the block lines alone.
    const std::string status = "0x0 ? 1\n";
    // The NUL case passes an explicit length of 13, since a C string would end at the NUL and the
    // byte would never reach the parser.
    const tagCase cases[] = {
        {"ddrescue's own",
         "# Mapfile. Created by GNU ddrescue version 1.27\n# comment\n"
         "0x00000200     +               1\n#      pos        size  status\n"
         "0x00000000  0x00000200  +\n0x00000200  0x00000400  -\n",
         true, "0+512:+ 512+1024:-"},
        {"no pass, decimal, CRLF, blank lines", "0 ?\r\n\r\n0 512 ?\r\n512 512 ?\r\n", true,
         "0+1024:?"},
        {"empty", "", false, ""},
        {"only comments", "# x\n", false, ""},
        {"no blocks", status, false, ""},
        {"a gap", status + "0x0 0x200 +\n0x400 0x200 +\n", false, ""},
        {"an overlap", status + "0x0 0x200 +\n0x100 0x200 +\n", false, ""},
        {"not from 0", status + "0x200 0x200 +\n", false, ""},
        {"a block of no size", status + "0x0 0x0 +\n", false, ""},
        {"an unknown status", status + "0x0 0x200 x\n", false, ""},
        {"a fill status", "0x0 F 1\n0x0 0x200 +\n", false, ""},
        {"past the largest position", status + "0x0 0x7FFFFFFFFFFFFFFF +\n0x7FFFFFFFFFFFFFFF 1 +\n",
         false, ""},
        {"a number too large", status + "0x0 0x10000000000000000 +\n", false, ""},
        {"a sign", status + "0x0 -512 +\n", false, ""},
        {"hex digits without 0x", status + "0 1f +\n", false, ""},
        {"a word too many", status + "0x0 0x200 + +\n", false, ""},
        {"a NUL byte", status + std::string("0x0 0x200 +\0\n", 13), false, ""},
        {"a pass of 0", "0x0 ? 0\n0x0 0x200 +\n", false, ""},
    };
    for (const tagCase& c : cases) {
        CRescueMap map;
        std::string error;
        const bool accepted = CRescueMapFile::parse(c.text, map, error);
        EXPECT_EQ(accepted, c.accepted) << c.name << ": " << error;
        if (accepted) {
            EXPECT_EQ(blocksOf(map), c.blocks) << c.name;
        } else {
            EXPECT_FALSE(error.empty()) << c.name;
        }
    }
}

// Each round adds a one-byte Finished block and a one-byte BadSector block, which cannot merge;
// kMaxBlocks + 1 rounds give 2 × (kMaxBlocks + 1) blocks.
TEST(RescueMapFile, RefusesTooManyBlocks) {
    std::string text = "0x0 ? 1\n";
    for (uint64_t i = 0; i <= CRescueMapFile::kMaxBlocks; ++i)
        text += std::to_string(i * 2) + " 1 +\n" + std::to_string(i * 2 + 1) + " 1 -\n";
    CRescueMap map;
    std::string error;
    EXPECT_FALSE(CRescueMapFile::parse(text, map, error));
    EXPECT_NE(error.find("blocks"), std::string::npos) << error;
}

// The fuzz target's seeds (seed-*) are maps: read, and written back the same.
TEST(RescueMapFile, FuzzSeedsAreMapsThatReadBackTheSame) {
    // Every corpus file goes through the parser, but only files named seed-* must be accepted and
    // survive a format-then-parse round trip; at least two are required.
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VALLORA_RESCUE_MAP_CORPUS)) {
        const auto bytes = CTempDir::readFile(entry.path().string());
        CRescueMap map;
        std::string error;
        const bool read =
            CRescueMapFile::parse(std::string(bytes.begin(), bytes.end()), map, error);
        // rfind from position 0 matches only at the start, making this a prefix test.
        if (entry.path().filename().string().rfind("seed-", 0) != 0)
            continue;
        ++seeds;
        ASSERT_TRUE(read) << entry.path() << ": " << error;
        CRescueMap again;
        ASSERT_TRUE(CRescueMapFile::parse(CRescueMapFile::format(map, "t", "t"), again, error));
        EXPECT_EQ(blocksOf(again), blocksOf(map)) << entry.path();
    }
    EXPECT_GE(seeds, 2u);
}

} // namespace
