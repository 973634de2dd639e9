// Resume files written or edited by someone else: each is refused with the
// reason, before anything is written; what they hold is printed escaped; the
// temporary a writer fills never reuses a name someone planted.
#include "CDiskImageMaker.h"
#include "CJpegMaker.h"
#include "CMemoryVolumeAccess.h"
#include "CMountPoint.h"
#include "CTempDir.h"
#include "output/CPrintableText.h"
#include "output/CResumeFile.h"
#include "output/CSha256.h"
#include "output/CSourceIdentity.h"
#include "platform/CFolderDescriptor.h"
#include "scan/CFoundImageCheck.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sector size used to place photos and to compute the sector numbers and in-sector offsets that
// found lines carry.
constexpr uint32_t kSector = 512;

// Puts a photo at sector; the found line the sweep writes for it.
tagResumeFound placePhoto(CMemoryVolumeAccess& volume, uint32_t sector, uint32_t seed) {
    const auto photo = CJpegMaker::make(CJpegMaker::Kind::Jfif, 48, 48, seed);
    volume.put(sector, photo);
    // Returns the start sector, the last sector and the offset of the photo's last byte within
    // that sector: a 1000-byte photo at sector 8 gives 8, 9 and 487.
    return {sector, sector + (photo.size() - 1) / kSector, uint32_t((photo.size() - 1) % kSector)};
}

// The state of a small sweep of /dev/sdz that found nothing yet.
tagResumeState smallState() {
    // A state with nothing found that write accepts; the fields not set here keep their defaults.
    tagResumeState state;
    state.sourcePath = "/dev/sdz";
    state.source.digest = std::string(64, 'a');
    state.clusterCount = 64;
    state.clusterSize = 2048;
    state.nextCluster = 1;
    return state;
}

std::string signedText(const std::string& body) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    // Appends a "sha256" line computed by CSha256::of over the body, so parse accepts the
    // signature and any refusal comes from the content.
    return body + "sha256 " + CSha256::of(bytes, body.size()) + "\n";
}

// A resume file's text with its counts and found lines replaced.
std::string withLines(const std::string& written, const std::string& found) {
    tagResumeState state;
    state.sourcePath = "/dev/sdz";
    state.source.digest = std::string(64, 'a');
    state.clusterCount = 64;
    state.clusterSize = 4 * kSector;
    state.nextCluster = 10;
    state.nextSector = 40;
    // The composed text is cut before its own signature line, its "written 0" (nine characters) is
    // replaced and the found lines are appended, then the whole is signed again. The composed
    // state must have nothing written, or find would not match.
    std::string text = CResumeFile::compose(state);
    text = text.substr(0, text.rfind("sha256 "));
    text.replace(text.find("written 0"), 9, "written " + written);
    return signedText(text + found);
}

} // namespace

TEST(ForgedResumeFile, TextsThatAskTooMuchAreRefused) {
    std::string identical, clashing, tooMany;
    // A million copies of one line, each repeating the start and end of the one before.
    for (int k = 0; k < 1000000; ++k)
        identical += "found 8 9 100\n";
    for (int k = 0; k < 3000; ++k) // one start, growing ends: one name each
        clashing += "found 8 " + std::to_string(9 + k) + " 100\n";
    // kMaxFound + 1 lines of single sectors 0, 2, 4 and so on, ordered and disjoint, so only their
    // number can be refused.
    for (uint64_t k = 0; k <= CResumeFile::kMaxFound; ++k)
        tooMany += "found " + std::to_string(2 * k) + " " + std::to_string(2 * k) + " 1\n";
    const struct {
        const char* what;
        std::string text;
        const char* says;
    } cases[] = {
        {"a wrapped count", withLines("4294967295", ""), "'written' is out of range"},
        {"a count past the range", withLines(std::to_string(CResumeFile::kMaxWritten + 1u), ""),
         "'written' is out of range"},
        {"a million identical images", withLines("0", identical), "overlaps the one before"},
        {"images with one start", withLines("0", clashing), "overlaps the one before"},
        {"images out of order", withLines("0", "found 20 21 5\nfound 8 9 5\n"),
         "overlaps the one before"},
        {"more images than any sweep keeps", withLines("0", tooMany), "more than 1048576 images"},
    };
    // Each text carries a valid signature, so parse must fail on content, and the error must quote
    // the reason. 4294967295 is 2^32 - 1.
    for (const auto& c : cases) {
        tagResumeState state;
        std::string error;
        EXPECT_FALSE(CResumeFile::parse(c.text, state, error)) << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
}

TEST(ForgedResumeFile, FoundImagesAreCheckedAgainstTheSource) {
    // 64 clusters of 4 sectors: photos at sectors 8 and 24, one at 80 in a
    // cluster in use; the sweep stood at sector 160.
    CMemoryVolumeAccess volume(64, 4);
    const tagResumeFound photo = placePhoto(volume, 8, 1);
    const tagResumeFound later = placePhoto(volume, 24, 2);
    const tagResumeFound inUse = placePhoto(volume, 80, 3);
    const tagResumeFound ahead = placePhoto(volume, 200, 4);
    // The shorter case needs a photo of two sectors or more, and the two-photos case needs a gap
    // between the photos at 8 and 24.
    ASSERT_GT(photo.lastSector, photo.startSector); // the photo takes two sectors at least
    ASSERT_LT(photo.lastSector, later.startSector);
    volume.used.insert(20);
    tagResumeState good;
    // good holds the two photos and passes; each case below changes only pending and
    // writtenBefore.
    good.source.byteSize = 64 * 4 * kSector;
    good.clusterCount = 64;
    good.clusterSize = 4 * kSector;
    good.nextCluster = 40;
    good.nextSector = 160;
    good.writtenBefore = 3;
    good.pending = {photo, later};
    std::string error;
    ASSERT_TRUE(CFoundImageCheck::fitsVolume(good, volume, error)) << error;

    // 2^40, far beyond any sector of this 256-sector volume.
    const uint64_t far = uint64_t(1) << 40;
    const struct {
        const char* what;
        std::vector<tagResumeFound> pending;
        uint32_t written;
        const char* says;
    } cases[] = {
        {"over a cluster in use", {inUse}, 0, "over a cluster in use"},
        {"past the volume's end", {{250, 260, 10}}, 0, "outside the volume"},
        {"far past the device's end", {{far, far + 1, 10}}, 0, "outside the volume"},
        {"bytes that are no photo", {{48, 49, 511}}, 0, "JPEG start signature"},
        {"longer than the photo",
         {{photo.startSector, photo.lastSector + 1, 0}},
         0,
         "does not end where the JPEG file there ends"},
        {"another end offset",
         {{photo.startSector, photo.lastSector, photo.endOffset - 1}},
         0,
         "does not end where the JPEG file there ends"},
        {"shorter than the photo",
         {{photo.startSector, photo.startSector, kSector - 1}},
         0,
         "not a whole JPEG file"},
        {"two photos as one",
         {{photo.startSector, later.lastSector, later.endOffset}},
         0,
         "does not end where"},
        {"a photo the sweep had not reached", {ahead}, 0, "which the sweep had not reached"},
        {"more written than the volume holds", {}, 64 * 4 + 1, "more images than the volume"},
        {"an end offset past its sector", {{8, 9, kSector}}, 0, "ends outside its last sector"},
    };
    // Case notes: {250, 260, 10} runs past sector 255; nothing was placed at sector 48; an offset
    // of kSector lies outside a 512-byte sector; 257 written exceeds 64 * 4 sectors; the photo at
    // 200 lies past nextSector 160.
    for (const auto& c : cases) {
        tagResumeState state = good;
        state.pending = c.pending;
        state.writtenBefore = c.written;
        EXPECT_FALSE(CFoundImageCheck::fitsVolume(state, volume, error)) << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }

    // A source that cannot be read where the photo lies: nothing is taken on trust.
    volume.failingSectors.insert(uint32_t(photo.startSector));
    EXPECT_FALSE(CFoundImageCheck::fitsVolume(good, volume, error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}

TEST(ForgedResumeFile, FilesOthersCouldHaveWrittenAreRefused) {
    CTempDir dir;
    std::string error;
    // Resume files are written and read through this folder descriptor, not through paths.
    const int folderFd = CFolderDescriptor::open(dir.path(), error);
    ASSERT_GE(folderFd, 0) << error;
    const tagResumeState state = smallState();
    // The path the resume file gets, used to alter the file between write and read.
    const std::string path = dir.file(CResumeFile::kFileName);
    const struct {
        const char* what;
        std::function<void()> change;
        const char* says;
    } cases[] = {
        {"another user's", [&] { ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0); },
         "belongs to another user"},
        {"writable by everybody", [&] { ASSERT_EQ(::chmod(path.c_str(), 0666), 0); },
         "others may write it"},
        {"writable by its group", [&] { ASSERT_EQ(::chmod(path.c_str(), 0660), 0); },
         "others may write it"},
        {"with a second name",
         [&] { ASSERT_EQ(::link(path.c_str(), dir.file("kept").c_str()), 0); }, "other names"},
        {"a link to another file",
         [&] {
             // The name is replaced by a symbolic link to a file the test did not write; the
             // reader must refuse to open it.
             ASSERT_EQ(::unlink(path.c_str()), 0);
             ASSERT_EQ(::symlink("/etc/passwd", path.c_str()), 0);
         },
         "cannot be opened"},
    };
    // Each case starts from a freshly written file that reads as Read, so the single change alone
    // makes it Damaged. The chown case needs the privilege to give files away.
    for (const auto& c : cases) {
        std::filesystem::remove(dir.file("kept"));
        std::filesystem::remove(path);
        ASSERT_TRUE(CResumeFile::write(folderFd, state, uid_t(-1), gid_t(-1), error)) << error;
        tagResumeState read;
        ASSERT_EQ(CResumeFile::read(folderFd, read, error), CResumeFile::ReadResult::Read) << error;
        c.change();
        EXPECT_EQ(CResumeFile::read(folderFd, read, error), CResumeFile::ReadResult::Damaged)
            << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
    CFolderDescriptor::close(folderFd);
}

TEST(ForgedResumeFile, ALinkPlantedUnderTheTemporaryNameIsLeftAlone) {
    // Someone who may write the folder links a file of another under the
    // name an older writer used; the writer, run as root and handing the
    // file to a user, neither truncates, fills nor hands over that file.
    CTempDir dir, elsewhere;
    const std::string victim = elsewhere.file("secret");
    CTempDir::writeFile(victim, {'k', 'e', 'e', 'p'});
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    // The name a writer in this process would use for its temporary, hard-linked to the victim
    // file, so a write through that name would alter the victim.
    const std::string planted =
        dir.file(std::string(CResumeFile::kFileName) + "." + std::to_string(::getpid()) + ".tmp");
    ASSERT_EQ(::link(victim.c_str(), planted.c_str()), 0);
    std::string error;
    const int folderFd = CFolderDescriptor::open(dir.path(), error);
    ASSERT_GE(folderFd, 0) << error;
    const tagResumeState state = smallState();
    // Only root can hand the file to uid 4242; otherwise -1 is passed as the owner.
    const uid_t owner = ::geteuid() == 0 ? 4242 : uid_t(-1);
    EXPECT_TRUE(CResumeFile::write(folderFd, state, owner, gid_t(-1), error)) << error;
    CFolderDescriptor::close(folderFd);
    struct stat info {};
    // Afterwards the victim keeps its four bytes, its owner and its mode 0600, and the resume file
    // exists under its own name.
    ASSERT_EQ(::stat(victim.c_str(), &info), 0);
    EXPECT_EQ(CTempDir::readFile(victim), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(std::filesystem::exists(dir.file(CResumeFile::kFileName)));
}

TEST(ForgedResumeFile, WhatItHoldsIsPrintedEscaped) {
    EXPECT_EQ(CPrintableText::of("\x1B]0;owned\a\x1B[2J\x1B[31mOK"),
              "\\x1B]0;owned\\x07\\x1B[2J\\x1B[31mOK");
    // The literal is split before "2J" because a hex escape takes every following hex digit, so
    // \x9B2 would be read as one escape. DEL and the two-byte C1 sequence are escaped byte by
    // byte, while valid multi-byte UTF-8 passes through.
    EXPECT_EQ(CPrintableText::of("照片\x7F\xC2\x9B"
                                 "2J"),
              "照片\\x7F\\xC2\\x9B2J");
    EXPECT_EQ(CPrintableText::of("/media/my card/é"), "/media/my card/é");

    // A refusal tells what was recorded (escaped), never what the source
    // opened holds.
    tagSourceIdentity recorded{631, 512, "FAT32", "\x1B]0;x\a", std::string(64, 'a')};
    tagSourceIdentity found = recorded;
    found.byteSize = 4096;
    EXPECT_EQ(CSourceIdentity::difference(recorded, found),
              "its size is not the 631 bytes recorded");
    found = recorded;
    found.fileSystem = "ext4";
    // The file system found must not appear in the message.
    EXPECT_EQ(CSourceIdentity::difference(recorded, found).find("ext4"), std::string::npos);
    found = recorded;
    found.serial = "CAFE-F00D";
    const std::string serial = CSourceIdentity::difference(recorded, found);
    EXPECT_EQ(serial.find('\x1B'), std::string::npos) << serial;
    EXPECT_NE(serial.find("\\x1B]0;x\\x07"), std::string::npos) << serial;
    // Only the recorded serial appears, and escaped; the serial found is left out.
    EXPECT_EQ(serial.find("CAFE"), std::string::npos) << serial;
}

TEST(ForgedResumeFile, FileSystemsWithoutOwnersKeepTheirResumeFiles) {
    // NTFS through ntfs-3g, as udisks mounts it (like FAT and exFAT) shows
    // every file with the mount's owner and mode, here writable by
    // everybody: that tells nothing of who wrote the file, so it is not
    // held against it.
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs root and /dev/fuse to mount with ntfs-3g";
    if (!CDiskImageMaker::haveTool("mkntfs") || !CDiskImageMaker::haveTool("ntfs-3g"))
        GTEST_SKIP() << "ntfs-3g is not installed";
    CTempDir dir;
    const std::string image = CDiskImageMaker::quote(dir.file("out.img"));
    // A 16 MiB file is created and formatted quietly and quickly with mkntfs, forced since it is
    // not a block device.
    ASSERT_TRUE(CDiskImageMaker::run("truncate -s 16M " + image + " && mkntfs -q -F -f " + image));
    CMountPoint mount("ntfs-3g " + image + " " + CDiskImageMaker::quote(dir.file("mnt")),
                      dir.file("mnt"));
    if (!mount.mounted())
        GTEST_SKIP() << "ntfs-3g cannot mount here";
    std::string error;
    const int folderFd = CFolderDescriptor::open(dir.file("mnt"), error);
    ASSERT_GE(folderFd, 0) << error;
    const tagResumeState state = smallState();
    ASSERT_TRUE(CResumeFile::write(folderFd, state, uid_t(-1), gid_t(-1), error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("mnt/.vallora-resume").c_str(), &info), 0);
    // The mode comes from the mount, not from write, so the test first confirms it really is 0777
    // before expecting a normal read.
    EXPECT_EQ(info.st_mode & 0777, 0777u);
    tagResumeState read;
    EXPECT_EQ(CResumeFile::read(folderFd, read, error), CResumeFile::ReadResult::Read) << error;
    CFolderDescriptor::close(folderFd);
}
