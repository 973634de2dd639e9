#pragma once

#include "output/CSourceIdentity.h"
#include "platform/OwnerIds.h"
#include "volume/CVolumeOpener.h"

#include <cstdint>
#include <string>
#include <vector>

class CDevice;

// A found image not yet written: sectors startSector to lastSector, ending
// at byte endOffset of the last one.
struct tagResumeFound {
    uint64_t startSector = 0;
    uint64_t lastSector = 0;
    uint32_t endOffset = 0;
};

// A stretch of a file the thorough mode holds: length bytes from byte skip
// of sector on.
struct tagResumePiece {
    uint64_t sector = 0;
    uint32_t skip = 0;
    uint64_t length = 0;
};

// A photo kept by the thorough mode before its checkpoint, as its
// duplicate filter knows it: length bytes in pieces, their hash, and the
// verdict its decoding gave (a copy found later takes it).
struct tagResumeKept {
    uint64_t length = 0;
    uint64_t hash = 0;
    int verdict = 0;
    std::vector<tagResumePiece> pieces;
};

// What a thorough sweep needs besides its place: at its checkpoint every
// file found before is decided, and only these are carried on.
struct tagResumeThorough {
    bool on = false;
    bool keepPartial = false;
    uint32_t threads = 0; // as asked (0: one for each processor)
    // The sweep goes on at byte nextByte of sector nextSector: the first
    // byte of the image it was following, or 0.
    uint32_t nextByte = 0;
    uint32_t duplicates = 0; // photos not written because an equal one was
    std::vector<tagResumeKept> kept;
    // Photos found and not written yet (held until the volume's own list of
    // deleted files was read, or their writing failed), and the partial
    // files kept for the end, each by its pieces.
    std::vector<std::vector<tagResumePiece>> photos;
    std::vector<std::vector<tagResumePiece>> partials;
};

// Where an interrupted sweep stood, and how it was started.
struct tagResumeState {
    std::string sourcePath; // as the interrupted sweep named it
    tagSourceIdentity source;
    // The options of the sweep.
    CVolumeOpener::Choice fileSystemChoice = CVolumeOpener::Choice::Auto;
    uint32_t imageSectorSize = 0; // --sector-size; 0: the default
    bool report = true;
    bool photoDates = true;
    bool forceOutput = false;
    // The volume as swept, checked again when the sweep is taken up.
    uint64_t clusterCount = 0;
    uint32_t clusterSize = 0;
    // The sweep goes on by testing sector nextSector, in cluster
    // nextCluster, and everything after it; sweepDone once it reached the
    // end of the volume (only writing was left).
    uint64_t nextCluster = 0;
    uint64_t nextSector = 0;
    bool sweepDone = false;
    // Images written before the interruption, and those found and not written.
    uint32_t writtenBefore = 0;
    std::vector<tagResumeFound> pending;
    // A thorough sweep's state (format 2).
    tagResumeThorough thorough;
};

// The resume file a sweep keeps in its output folder while it runs, so that
// an interrupted sweep (killed, stopped, its source gone) can be taken up
// where it stopped. Text, one "key value" line each, in a fixed order:
//
//   vallora-resume 1                 format and its version
//   source-path PATH                 the source as named (bytes below 0x21,
//                                    0x7F and '%' written as %XX)
//   source-bytes N, source-sector-size N, source-file-system NAME,
//   source-serial TEXT, source-sha256 HEX
//   option-fs auto|raw|fat|fat32|exfat|ntfs|ext, option-sector-size N,
//   option-report 0|1, option-dates 0|1, option-force-output 0|1
//   clusters N, cluster-size N       the volume's geometry
//   next-cluster N, next-sector N, sweep-done 0|1
//   written N                        images written before
//   found START LAST END-OFFSET      one line per image found, not written,
//                                    in the order of the volume, none
//                                    overlapping the one before
//   sha256 HEX                       digest of every byte before this line
//
// A thorough sweep's file is format 2 ("vallora-resume 2"): the same lines
// up to "written", then
//
//   option-thorough 1, option-keep-partial 0|1, option-threads N
//   next-byte N                      the byte of next-sector it goes on at
//   duplicates N                     photos not written as copies
//   kept LENGTH HASH VERDICT PIECES  one line per photo kept before (the
//                                    duplicate filter), PIECES being a
//                                    count and that many "SECTOR SKIP LENGTH"
//   photo PIECES                     photos found and not written yet
//   partial PIECES                   partial files kept for the end
//
// (no "found" lines). A reader of format 1 refuses it by its version.
//
// It is replaced whole (written to a temporary name of its own, created
// new, flushed, renamed) and read as hostile input: a file that is not a
// regular file of the person running the program (or root), that others may
// write, or that has other names (hard links; on file systems that keep no
// owner or mode of each file, FAT, exFAT, NTFS, only this), is refused; so is
// one that is not a resume file, whose digest does not match, whose counts
// are out of range or that lists more images than kMaxFound. Before a sweep
// is taken up, every image it lists is checked against the source
// (CFoundImageCheck::fitsVolume, beside the sweep): only what the sweep would
// have found itself is ever written.
//
// The digest only tells a damaged file; what keeps a forged one out is that
// nobody else can have written it (owner, mode, links) and that nothing it
// says is taken without being checked against the volume.
class CResumeFile {
public:
    static constexpr const char* kFileName = ".vallora-resume";
    static constexpr int kFormatVersion = 1;
    // The thorough mode's format.
    static constexpr int kThoroughFormatVersion = 2;
    // Pieces a format 2 file may list in all.
    static constexpr size_t kMaxPieces = size_t(1) << 20;
    // Longer files are not read.
    static constexpr uint64_t kMaxBytes = uint64_t(64) << 20;
    // Images found and not written that a resume file may list (each costs
    // memory and a read of the source while it is checked).
    static constexpr size_t kMaxFound = size_t(1) << 20;
    // Images written before that it may count (well below the counters'
    // range, so no sum of counts wraps).
    static constexpr uint32_t kMaxWritten = uint32_t(1) << 30;

    static std::string compose(const tagResumeState& state);
    // False with the reason when text is not a resume file of this format.
    static bool parse(const std::string& text, tagResumeState& state, std::string& error);

    enum class ReadResult { Missing, Damaged, Read };
    // Reads the output folder's resume file (Damaged: error says why). It
    // must belong to the person running the program (the invoking user
    // under sudo or pkexec) or root, be writable by nobody else and have
    // no other name.
    static ReadResult read(int folderFd, tagResumeState& state, std::string& error);
    // Replaces the folder's resume file, handed to owner/group unless they
    // are -1; false with the reason.
    static bool write(int folderFd, const tagResumeState& state, uid_t owner, gid_t group,
                      std::string& error);
    // Removes the folder's resume file (true also when there was none).
    static bool remove(int folderFd);
    // Removes the temporary files of writers that were killed before they
    // renamed them (".vallora-resume.<pid>.tmp" of a process that is gone).
    static void removeStaleTemporaries(int folderFd);

    // Whether the output folder holds an interrupted sweep of this source:
    // the rule both front ends ask before a sweep.
    enum class Verdict {
        None,        // no resume file
        Damaged,     // a file by that name that cannot be read as one
        OtherSource, // an interrupted sweep of another source
        ThisSource,  // an interrupted sweep of this source: it may be taken up
    };
    struct tagCheck {
        Verdict verdict = Verdict::None;
        tagResumeState state;
        std::string reason; // why Damaged or OtherSource
    };
    static tagCheck inspect(int folderFd, CDevice& device);
    // The most decode threads a thorough sweep may name.
    static constexpr uint32_t kMaxThreads = 64;
    // How far the interrupted sweep got, in percent of the volume's clusters.
    static double sweptPercent(const tagResumeState& state);
};
