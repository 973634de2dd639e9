// The resume file's storage on Windows: replaced whole, read back, refused
// when it is not a plain file of its own, and the temporaries of writers
// that are gone removed.
#include "CTempDir.h"
#include "output/CResumeFile.h"
#include "platform/CFolderDescriptor.h"
#include "platform/win32/CWinText.h"

#include <gtest/gtest.h>

#include <functional>
#include <windows.h>

namespace {

// Every field that depends on nextCluster differs between calls, so two states compose
// differently. The pending entry subtracts from nextCluster, so values below 4 would wrap around;
// 100 gives {96, 98, 100}.
tagResumeState stateAt(uint64_t nextCluster) {
    tagResumeState state;
    state.sourcePath = "Z:\\卡\\card.img";
    state.source.byteSize = 1u << 20;
    state.source.sectorSize = 512;
    state.source.digest = std::string(64, 'b');
    state.clusterCount = 2048;
    state.clusterSize = 512;
    state.nextCluster = nextCluster;
    state.nextSector = nextCluster;
    state.pending.push_back({nextCluster - 4, nextCluster - 2, 100});
    return state;
}

// The names in folder that start with the resume file's name.
std::vector<std::string> resumeEntries(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    // The trailing * also catches any temporaries named after the resume file.
    const std::string pattern = folder + "\\" + CResumeFile::kFileName + "*";
    HANDLE search = ::FindFirstFileW(CWinText::widen(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    // do-while, because FindFirstFileW has already filled in the first match.
    do
        names.push_back(CWinText::narrow(found.cFileName));
    while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

class ResumeFileWin : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        folderFd = CFolderDescriptor::open(dir.path(), error);
        ASSERT_GE(folderFd, 0) << error;
    }
    void TearDown() override { CFolderDescriptor::close(folderFd); }
    std::wstring entry(const std::string& name) const {
        return CWinText::widen(dir.path() + "\\" + name);
    }

    CTempDir dir;
    int folderFd = -1;
};

} // namespace

TEST_F(ResumeFileWin, ReplacedWholeAndReadBackThenRemoved) {
    std::string error;
    tagResumeState read;
    // Before any write, read reports Missing rather than an error.
    EXPECT_EQ(CResumeFile::read(folderFd, read, error), CResumeFile::ReadResult::Missing);
    // The second write must replace the first whole; the loop checks the read-back and the absence
    // of temporaries after each write.
    for (uint64_t next : {100u, 900u}) {
        ASSERT_TRUE(CResumeFile::write(folderFd, stateAt(next), uid_t(-1), gid_t(-1), error))
            << error;
        ASSERT_EQ(CResumeFile::read(folderFd, read, error), CResumeFile::ReadResult::Read) << error;
        // Comparing the composed text checks every field that compose writes out.
        EXPECT_EQ(CResumeFile::compose(read), CResumeFile::compose(stateAt(next)));
        // No temporary is left beside it.
        EXPECT_EQ(resumeEntries(dir.path()), std::vector<std::string>{CResumeFile::kFileName});
    }
    EXPECT_TRUE(CResumeFile::remove(folderFd));
    // After remove, neither the file nor any temporary remains.
    EXPECT_TRUE(resumeEntries(dir.path()).empty());
    EXPECT_TRUE(CResumeFile::remove(folderFd)); // none there is no failure
}

TEST_F(ResumeFileWin, EntriesThatAreNotItsOwnPlainFileAreRefused) {
    std::string error;
    ASSERT_TRUE(CResumeFile::write(folderFd, stateAt(100), uid_t(-1), gid_t(-1), error)) << error;
    const std::wstring resume = entry(CResumeFile::kFileName);
    // Each case turns the resume entry into something that is not its own plain file, and gives
    // the text the refusal must contain. make returns whether the setup itself worked.
    const struct {
        const char* what;
        std::function<bool()> make;
        const char* says;
    } cases[] = {
        {"a second name",
         [&] { return ::CreateHardLinkW(entry("other").c_str(), resume.c_str(), nullptr) != 0; },
         "other names"},
        {"a folder",
         [&] {
             // The file is deleted first because a directory cannot be made over an existing name.
             return ::DeleteFileW(resume.c_str()) && ::CreateDirectoryW(resume.c_str(), nullptr);
         },
         "not a regular file"},
    };
    for (const auto& c : cases) {
        // ASSERT ends the test if the case could not be set up, rather than testing a plain file.
        ASSERT_TRUE(c.make()) << c.what;
        tagResumeState read;
        // Both cases must be reported as Damaged, not Missing.
        EXPECT_EQ(CResumeFile::read(folderFd, read, error), CResumeFile::ReadResult::Damaged)
            << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
    // A folder under the name is not replaced by a write either.
    EXPECT_FALSE(CResumeFile::write(folderFd, stateAt(200), uid_t(-1), gid_t(-1), error));
    // After the failed write, only the entry itself (now a directory) is there, with no temporary
    // left beside it.
    EXPECT_EQ(resumeEntries(dir.path()), std::vector<std::string>{CResumeFile::kFileName});
}

TEST_F(ResumeFileWin, TemporariesOfWritersThatAreGoneAreRemoved) {
    // A temporary carrying this process's id belongs to a running writer, so it must be kept.
    const std::string mine = std::string(CResumeFile::kFileName) + "." +
                             std::to_string(::GetCurrentProcessId()) + ".7.tmp";
    // Process ids are multiples of four: this one is never running.
    const std::string gone = std::string(CResumeFile::kFileName) + ".4294967293.7.tmp";
    // Both temporaries are made empty and closed before the sweep.
    for (const std::string& name : {mine, gone}) {
        const HANDLE file =
            ::CreateFileW(entry(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ::CloseHandle(file);
    }
    // Only the temporary whose process is not running is removed.
    CResumeFile::removeStaleTemporaries(folderFd);
    EXPECT_EQ(resumeEntries(dir.path()), std::vector<std::string>{mine});
}
