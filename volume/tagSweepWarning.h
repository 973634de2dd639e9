#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One thing a person should know before a sweep, as a code with its values
// for a front end to say in its own words, and the one English line the
// terminal prints.
struct tagSweepWarning {
    enum class Code : int {
        // The source's first sector cannot be read: every sector is swept.
        // values: the error number.
        BootSectorUnreadable = 1,
        // FAT32 geometry that does not fit the volume; values of each:
        // FAT entries, data clusters, sectors per cluster, sectors per FAT.
        FatSizedForSmallerClusters = 2,
        // root cluster, sectors per cluster, sectors per FAT.
        RootOutsideVolume = 3,
        RootUnreadable = 4,
        RootNotADirectory = 5,
        // the cluster the root directory names, sectors per cluster, sectors per FAT.
        RootNamesOutside = 6,
        // the folder's first cluster, sectors per cluster, sectors per FAT.
        FolderMisplaced = 7,
        // ext: the journal holds changes not yet written (no values).
        JournalUnclean = 8,
        // ext: block groups whose bitmaps lie off the volume; values: their count.
        BitmapsOffVolume = 9,
        // Anything else: the text alone.
        Other = 100,
    };
    Code code = Code::Other;
    std::vector<uint64_t> values;
    std::string text;
};
