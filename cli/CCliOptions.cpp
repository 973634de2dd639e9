/*
 * Builds the help text and turns the command line into the CCliOptions fields, checking each
 * option's value as it is read and then the combinations of options and the count of plain
 * arguments. parse walks argv once: plain arguments are gathered in order, and each option sets
 * its field, with value options written either as "--name value" or "--name=value" through
 * takesValue and optionValue. After the loop, help and version end the checks early; otherwise the
 * cross-option rules apply and the plain arguments are assigned by mode: image-only takes SOURCE,
 * resume takes [SOURCE] OUTPUT_DIR, and a normal sweep takes SOURCE OUTPUT_DIR. The strings
 * sweepOption and fixedOption remember the last option of each group seen, so that a refusal can
 * name it.
 */
#include "cli/CCliOptions.h"

#include "carve/CCarverFactory.h"
#include "platform/CFileDevice.h"

#include <cstdlib>
#include <vector>

// Returns one fixed usage text, with a paragraph for Windows added on _WIN32 builds and, when any
// of the build's thorough, report or ext feature flags is off, a heading followed by one line for
// each feature left out.
std::string CCliOptions::helpText() {
    std::string text = R"(Usage: vallora-recover [OPTIONS] SOURCE OUTPUT_DIR
       vallora-recover --resume [-q] [--force-output] [--threads N] [SOURCE] OUTPUT_DIR
       vallora-recover --image-first IMAGE_FILE [OPTIONS] SOURCE OUTPUT_DIR
       vallora-recover --image-only IMAGE_FILE [--retries N] [-q] [--force-output]
                       [--sector-size N] SOURCE

Recovers deleted JPEG photos. SOURCE is a block device (/dev/sdb1) or a disk
image file; it is opened read-only and never written. An EWF image file
(.E01, its segments .E02... found beside it; not in the Windows program) is
swept as the media it holds. Every image found is
written into OUTPUT_DIR as N.jpg, where N is the image's first sector + 1982.
OUTPUT_DIR must exist and must not lie on the disk being scanned, nor (for
an image file) inside that image attached as a loop device; the disks under
it are found through partitions, LVM, dm-crypt, md RAID, loop devices, btrfs,
overlayfs and FUSE mounts. The folder is opened once and every file is
written through it.

Options:
  --sector-size N   bytes per sector of an image file (512 to 65536, a power
                    of two; default 512). A block device reports its own.
  --fs TYPE         how to sweep: auto (default) follows the file system
                    found on SOURCE: FAT12/16, FAT32, exFAT, NTFS and
                    ext2/3/4 sweep only their free clusters, anything else
                    is swept whole; raw sweeps every sector (useful when a
                    card was reformatted); fat (FAT12/16), fat32, exfat,
                    ntfs and ext (ext2/3/4) read SOURCE as that file system.
  --force-output    write into OUTPUT_DIR even when the disks under it
                    cannot be determined (a FUSE or other file system that
                    names no device); a warning is printed. A folder known
                    to lie on the scanned data is refused all the same.
  --thorough        thorough mode (slower, finds more photos): JPEG starts
                    after any header segment, each image followed through
                    its structure to its exact end marker, and only images
                    that decode to their end written. Recovers photos whose
                    last sector holds older data after the end marker, keeps
                    Exif thumbnails inside their photo, and writes a photo
                    found twice once. Also finds images that begin at any
                    byte (inside archives and other files, back to back),
                    written as N-B.jpg, B the offset of the first byte in
                    sector N - 1982; follows an image over used clusters
                    to the next free one; and joins a photo that breaks
                    off to its second piece among the next 32 MiB of free
                    clusters.
  --keep-partial    with --thorough: also write the images that are cut
                    short or stop decoding (overwritten in the middle) into
                    OUTPUT_DIR/partial, named the same way
  --threads N       with --thorough: decode images on N threads (1 to 64;
                    default: one for each processor). The photos written
                    are the same for any N.
  --no-report       do not write report.xml (see below)
  --no-dates        leave every recovered file dated with the time of
                    recovery, not the date the photo was taken
  --resume          take up the sweep interrupted in OUTPUT_DIR where it
                    stopped, with the options it was started with. SOURCE
                    defaults to the source it swept (give it again when the
                    drive now has another name); a source that is not the
                    same (size, file system identifier, first sectors) is
                    refused. A thorough sweep goes on thoroughly (--thorough
                    and --keep-partial may be given again as they were;
                    --threads N chooses the threads anew).
  --image-first IMAGE_FILE
                    copy SOURCE into IMAGE_FILE first (the way GNU ddrescue
                    does, for a failing card), then sweep the copy instead
                    of SOURCE (see below)
  --image-only IMAGE_FILE
                    only copy SOURCE into IMAGE_FILE; no OUTPUT_DIR
  --retries N       with --image-first or --image-only: read the sectors
                    that stay bad N more times (0 to 1000; default 0)
  -q, --quiet       no progress display
  -h, --help        show this help and exit
  --version         show the version and exit

Progress is shown on standard error when it is a terminal. The summary and
the run time are printed on standard output; files that could not be written
are listed on standard error with the reason.

OUTPUT_DIR also receives report.xml, a Digital Forensics XML (DFXML) account
of the recovery: the program, the source, the stretch swept and what could
not be read, and for every file written where its bytes lay on SOURCE and
their SHA-256 digest. It is written also when the sweep is stopped; an
earlier report is kept and this one saved as report_1.xml (report_2.xml...).
Each photo gets the date it was taken (Exif DateTimeOriginal, or DateTime)
as its modification time; a photo without one keeps the time of recovery.

Ctrl-C stops the sweep and writes the images found so far (when nothing was
found yet it abandons the scan); a second Ctrl-C abandons: the file being
written is removed and nothing more is written; a third ends the program at
once. SIGTERM and SIGHUP count as Ctrl-C. A closed standard output does not
stop a recovery.

While it sweeps, vallora-recover keeps the file .vallora-resume in
OUTPUT_DIR (replaced every few seconds, and when the sweep stops): where the
sweep stands, the images found and not written yet, and its options; a
thorough sweep records it where every image found before is decided. After
an interruption (Ctrl-C, a crash, the power, the source gone),
'vallora-recover --resume OUTPUT_DIR' goes on from there and writes what the
whole sweep would have written; the summary counts the images written
before too. The file is removed once the sweep reached the end and every
image was written.

No file in OUTPUT_DIR is ever replaced: when N.jpg exists with other bytes
the image is saved as N_1.jpg (N_2.jpg...); when it holds the same bytes it
is not written again. The summary says how many.

--image-first and --image-only copy SOURCE into IMAGE_FILE, which may not lie
on SOURCE (the rule for OUTPUT_DIR), in passes that read a failing card as
little as possible: pass 1 copies what reads in large reads, skipping ahead
(by a step that doubles) past every read that fails or takes half a second,
then reads the skipped areas; pass 2 trims the edges of the areas that
failed one sector at a time; pass 3 scrapes what is left sector by sector;
--retries reads the bad sectors again. The progress line gives the pass,
the bytes read, the areas left and bad, and the time left. Beside the image
the copy keeps IMAGE_FILE.map, a GNU ddrescue mapfile, replaced whole
(written, flushed, renamed) every second: a copy stopped or killed goes on
where it stopped when the same command is given again, ddrescue can go on
with it ('ddrescue SOURCE IMAGE_FILE IMAGE_FILE.map'), and a copy begun by
ddrescue with that map goes on here. An existing image is never replaced:
without its map it is refused. A disk image file with a map file beside
it (IMAGE_FILE.map) is swept as the source it was copied from: the areas
the map does not mark as read are unreadable sectors, listed and put in
report.xml, not zeros. --image-only ends with status 0 when every byte was
read, 7 when some stayed bad, 5 when stopped, 3 when SOURCE went away, 4
when the image or its map is refused and 1 when they could not be written.

A source whose every read fails over 64 MiB (a dead card, a failing
reader) ends the sweep early as lost: what was found is written, and the
unreadable sector ranges are listed. A read error is printed once for each
run of failing reads.

Devices need root rights (sudo); image files need only read access.

Exit status:
  0  swept to the end and every image written
  1  some image found, or the report, was not written (stopped or not)
  2  bad command line
  3  the source cannot be opened or read as a volume, or it went away or
     died during the sweep (what was found before is written where it can
     be); with --resume also: it is not the source the sweep read
  4  the output folder is refused (missing, not a folder, not writable,
     on the disk being scanned, or on storage that cannot be determined);
     with --resume also: it holds no resume file, or a damaged one
  5  stopped with Ctrl-C before the end of the volume; every image found
     so far was written
  6  abandoned (Ctrl-C twice, or once with nothing found yet): the file
     being written was removed and nothing more was written
  7  swept to the end and every image found written, but some sectors
     could not be read (their number and ranges are listed)
When several apply, 6 comes first, then 3, then 1, then 5, then 7.
)";
#ifdef _WIN32
    text += R"(
On Windows SOURCE is a drive letter (E:), a disk (\\.\PhysicalDrive1) or a
disk image file; drives need a command prompt run as administrator. A drive
is refused as OUTPUT_DIR's disk by its disk number. Ctrl-C, Ctrl-Break and
closing the console window count as Ctrl-C.
)";
#endif
#if !VALLORA_WITH_THOROUGH || !VALLORA_WITH_REPORT || !VALLORA_WITH_EXT
    // The heading is added once when any of the three features is off; each of the blocks below
    // adds only its own indented line under it.
    text += "\nThis build was made without:\n";
#endif
#if !VALLORA_WITH_THOROUGH
    text += "  libjpeg: no thorough mode (--thorough)\n";
#endif
#if !VALLORA_WITH_REPORT
    text += "  libxml2 and libexif: no report.xml, and recovered files keep the time of\n"
            "    recovery (--no-report and --no-dates change nothing)\n";
#endif
#if !VALLORA_WITH_EXT
    text += "  libext2fs: ext2/3/4 volumes are not read (--fs raw sweeps them whole)\n";
#endif
    return text;
}

namespace {

// True for "--name" and "--name=value".
bool takesValue(const std::string& arg, const std::string& name) {
    // rfind with position 0 matches only at the start, so this is a prefix test: "--fs=raw" and
    // "--fs" match "--fs", while "--fsx" matches neither form and falls through to the
    // unknown-option error.
    return arg == name || arg.rfind(name + "=", 0) == 0;
}

// The value of an option given as "--name value" or "--name=value".
bool optionValue(const std::string& arg, const std::string& name, int argc, char** argv, int& i,
                 std::string& value, std::string& error) {
    // Any arg other than the bare name got here through takesValue, so it begins with name
    // followed by '='; the value is the text after '=', empty for "--fs=", which the caller must
    // refuse by its own checks.
    if (arg != name) {
        value = arg.substr(name.size() + 1);
        return true;
    }
    // The separate form takes the next argument whatever it looks like, even one beginning with
    // '-', and advances i so the main loop does not read it again; "--threads -q" gives the value
    // "-q", which the number check then refuses.
    if (i + 1 >= argc) {
        error = name + " needs a value";
        return false;
    }
    value = argv[++i];
    return true;
}

} // namespace

bool CCliOptions::parse(int argc, char** argv, std::string& error) {
    // Plain arguments in the order given; their meaning is decided only after the loop, once the
    // mode is known.
    std::vector<std::string> positional;
    bool optionsEnded = false;
    std::string sweepOption; // an option a resumed sweep takes from its resume file
    // Of those, the last one --resume refuses (the thorough mode's options
    // may be given again, --threads changed).
    std::string fixedOption;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An argument is plain once "--" was seen, when it is empty, when it does not begin with
        // '-', or when it is "-" alone, so "-" can be given as a source or folder name.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            showHelp = true;
        } else if (arg == "--version") {
            showVersion = true;
        } else if (arg == "--resume") {
            resume = true;
        } else if (takesValue(arg, "--image-first") || takesValue(arg, "--image-only")) {
            // Both image options share this branch; the prefix test tells which one arg was, both
            // for the messages and for the imaging mode chosen below.
            const std::string name =
                arg.rfind("--image-first", 0) == 0 ? "--image-first" : "--image-only";
#ifdef _WIN32
            // On Windows either image option is refused at once, before its value is read.
            error = name + " is not part of the Windows program";
            return false;
#else
            // A second image option of either kind is refused, so imageFile and the imaging mode
            // are each set at most once.
            if (imaging != Imaging::None) {
                error = "--image-first and --image-only name one image file, once";
                return false;
            }
            if (!optionValue(arg, name, argc, argv, i, imageFile, error))
                return false;
            if (imageFile.empty()) {
                error = name + " needs an image file";
                return false;
            }
            imaging = name == "--image-first" ? Imaging::First : Imaging::Only;
#endif
        } else if (takesValue(arg, "--retries")) {
            std::string value;
            if (!optionValue(arg, "--retries", argc, argv, i, value, error))
                return false;
            char* end = nullptr;
            // strtoul accepts a leading minus and wraps it into a large unsigned number, hence the
            // explicit value[0] == '-' test; *end != '\0' refuses trailing text such as "3x", and
            // an empty value is refused before end is trusted. An overflowing value comes back as
            // the largest unsigned long and fails the upper bound.
            const unsigned long parsed = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || value[0] == '-' || parsed > kMaxRetries) {
                error = "invalid number of retries '" + value + "': use 0 to " +
                        std::to_string(kMaxRetries);
                return false;
            }
            retries = uint32_t(parsed);
        } else if (takesValue(arg, "--threads")) {
            // Zero stays the value of threads when the option is not given, since a given value
            // must be at least 1; the checks after the loop rely on threads > 0 meaning it was
            // given.
            sweepOption = "--threads";
            std::string value;
            if (!optionValue(arg, "--threads", argc, argv, i, value, error))
                return false;
            char* end = nullptr;
            const unsigned long parsed = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || value[0] == '-' || parsed < 1 ||
                parsed > CCarverFactory::kMaxDecodeThreads) {
                error = "invalid number of threads '" + value + "': use 1 to " +
                        std::to_string(CCarverFactory::kMaxDecodeThreads);
                return false;
            }
            threads = uint32_t(parsed);
        } else if (arg == "--thorough") {
            // In a build without thorough mode the option is an error here, so thorough never
            // becomes true there.
            sweepOption = arg;
#if VALLORA_WITH_THOROUGH
            thorough = true;
#else
            error = "--thorough is not part of this build (made without libjpeg)";
            return false;
#endif
        } else if (arg == "--keep-partial") {
            sweepOption = arg;
            // --keep-partial and --threads mark sweepOption only, so a later --resume still
            // accepts them; whether they fit is checked after the loop.
            keepPartial = true;
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (arg == "--force-output") {
            forceOutput = true;
        } else if (arg == "--no-report") {
            // These options change the sweep's settings, which a resumed sweep takes from its
            // resume file, so they mark fixedOption as well and --resume refuses them.
            sweepOption = fixedOption = arg;
            report = false;
        } else if (arg == "--no-dates") {
            sweepOption = fixedOption = arg;
            photoDates = false;
        } else if (takesValue(arg, "--fs")) {
            sweepOption = fixedOption = "--fs";
            std::string value;
            if (!optionValue(arg, "--fs", argc, argv, i, value, error))
                return false;
            // parseChoice writes the chosen file system into fileSystem when it accepts the name.
            if (!CVolumeOpener::parseChoice(value, fileSystem)) {
                error = "invalid file system '" + value +
                        "': use auto, raw, fat, fat32, exfat, ntfs or ext";
                return false;
            }
        } else if (takesValue(arg, "--sector-size")) {
            sweepOption = fixedOption = "--sector-size";
            std::string value;
            if (!optionValue(arg, "--sector-size", argc, argv, i, value, error))
                return false;
            char* end = nullptr;
            const unsigned long parsed = std::strtoul(value.c_str(), &end, 10);
            // A value above 32 bits is turned into 0, which is no valid size, before the cast:
            // where unsigned long is 64 bits wide, 4294967808 would otherwise be cut down to 512
            // and pass.
            if (value.empty() || *end != '\0' || value[0] == '-' ||
                !CFileDevice::isValidSectorSize(parsed > 0xFFFFFFFFul ? 0 : uint32_t(parsed))) {
                error = "invalid sector size '" + value + "': use a power of two from 512 to 65536";
                return false;
            }
            sectorSize = uint32_t(parsed);
        } else {
            error = "unknown option '" + arg + "'";
            return false;
        }
    }
    // Once every option on the line was read without error, help or version succeeds without the
    // combination or argument-count checks, so "-h" alone needs no SOURCE.
    if (showHelp || showVersion)
        return true;
    // A resumed sweep's mode is its resume file's (checked against it).
    if (keepPartial && !thorough && !resume) {
        error = "--keep-partial needs --thorough";
        return false;
    }
    if (threads > 0 && !thorough && !resume) {
        error = "--threads needs --thorough";
        return false;
    }
    // retries keeps 0 when the option is absent, so "--retries 0" given alone cannot be told from
    // no option and is accepted.
    if (retries > 0 && imaging == Imaging::None) {
        error = "--retries needs --image-first or --image-only";
        return false;
    }
    // Resuming a copy is done by giving the same image command again, so the two modes cannot be
    // combined.
    if (imaging != Imaging::None && resume) {
        error = "--resume cannot be given with --image-first or --image-only (the same copy "
                "command goes on from the image's map file)";
        return false;
    }
    if (imaging == Imaging::Only) {
        // The test looks at the fields that the sweep options set; the message names sweepOption,
        // the last sweep option found on the command line.
        if (thorough || keepPartial || threads > 0 || report != VALLORA_WITH_REPORT ||
            !photoDates || fileSystem != CVolumeOpener::Choice::Auto) {
            error = sweepOption + " is an option of the sweep, and --image-only does not sweep";
            return false;
        }
        // Image-only takes exactly one plain argument, SOURCE; outputDir is left unset.
        if (positional.size() != 1) {
            error = positional.empty() ? "--image-only needs SOURCE"
                                       : "too many arguments: expected SOURCE";
            return false;
        }
        source = positional[0];
        return true;
    }
    if (resume) {
        // Only the options recorded in fixedOption stop a resume; --thorough, --keep-partial and
        // --threads set sweepOption alone and pass this test.
        if (!fixedOption.empty()) {
            error = fixedOption + " cannot be given with --resume: the sweep goes on with the "
                                  "options it was started with";
            return false;
        }
        // The last plain argument is always OUTPUT_DIR; with only one, source is left empty.
        if (positional.empty() || positional.size() > 2) {
            error = positional.empty() ? "--resume needs OUTPUT_DIR"
                                       : "too many arguments: expected [SOURCE] OUTPUT_DIR";
            return false;
        }
        outputDir = positional.back();
        source = positional.size() == 2 ? positional[0] : "";
        return true;
    }
    // A normal sweep needs exactly two plain arguments, the first the source and the second the
    // output folder.
    if (positional.size() != 2) {
        error = positional.size() < 2 ? "expected SOURCE and OUTPUT_DIR"
                                      : "too many arguments: expected SOURCE and OUTPUT_DIR";
        return false;
    }
    source = positional[0];
    outputDir = positional[1];
    return true;
}
