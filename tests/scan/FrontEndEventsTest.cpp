// What a front end is told as codes and figures while a scan runs: each
// photo written or not with why, the stretches that could not be read, and
// what the scan came to, before the summary. (A photo whose sectors cannot
// be read back is told in RecoveryWriterFailures.)
#include "CMemoryVolumeAccess.h"
#include "CMiniJpeg.h"
#include "CRecordingFrontEnd.h"
#include "CTempDir.h"
#include "scan/CScanner.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(FrontEndEvents, PhotosUnreadableStretchesAndTheResultAreReported) {
    CTempDir out;
    fs::create_directory(out.file("2002.jpg")); // the second photo's name is a folder
    CMemoryVolumeAccess volume(100, 1);
    volume.put(10, miniJpeg(2));
    volume.put(20, miniJpeg(2));
    volume.failingSectors = {60, 61};
    CRecordingFrontEnd ui(out.path());
    CScanner scanner(&volume);
    scanner.run(&ui);

    ASSERT_EQ(ui.sweeps.size(), 1u);
    EXPECT_EQ(ui.sweeps[0].clusterCount, 100u);
    EXPECT_EQ(ui.sweeps[0].sectorsPerCluster, 1u);
    ASSERT_EQ(ui.written.size(), 1u);
    EXPECT_EQ(ui.written[0].fileName, "1992.jpg");
    EXPECT_EQ(ui.written[0].byteOffset, 10u * 512);
    EXPECT_EQ(ui.written[0].size, miniJpeg(2).size());
    EXPECT_EQ(ui.written[0].number, 1u);
    ASSERT_EQ(ui.notWritten.size(), 1u);
    EXPECT_EQ(ui.notWritten[0].first.fileName, "2002.jpg");
    EXPECT_EQ(ui.notWritten[0].first.number, 2u);
    EXPECT_EQ(ui.notWritten[0].second, CScanFrontEnd::NotWritten::CannotCreate);
    EXPECT_EQ(ui.unreadable, (std::vector<std::pair<uint64_t, uint64_t>>{{60, 61}}));
    ASSERT_EQ(ui.results.size(), 1u);
    const CScanFrontEnd::tagResult& result = ui.results[0];
    EXPECT_EQ(result.found, 2u);
    EXPECT_EQ(result.saved, 1u);
    EXPECT_EQ(result.unreadableSectors, 2u);
    EXPECT_TRUE(result.sweptWhole);
    EXPECT_EQ(result.sweptSectors, result.totalSectors);
    // The result comes before the summary, which the front end words from it.
    EXPECT_EQ(ui.summariesBeforeResult, std::vector<size_t>{0});
    EXPECT_EQ(ui.summaries.size(), 1u);
}
