#pragma once

#include "volume/CVolumeOpener.h"

#include <string>

class CDeviceOpenError;

// The one line that says why a scan cannot start, the same in every front
// end: the terminal prints it, the desktop program shows it in a box. The
// coded form says the same for a front end that words it itself.
class COpenFailureText {
public:
    // Why a scan cannot start, as a code with its values.
    enum class Code : int {
        NoRights = 1,             // the person may not read the source
        NoRightsRoute = 2,        // a device needs rights, and neither udisks2 nor pkexec is there
        RightsNotGranted = 3,     // udisks2 or pkexec was asked and did not give them
        NotFound = 4,             // the source is not there (a card taken out)
        NotADevice = 5,           // neither a block device nor a disk image file
        IsFolder = 6,             // a folder was named
        Unreadable = 7,           // reading the source failed
        Other = 8,                // error alone tells
        FileSystemUnreadable = 9, // opened, but not readable as kind
    };
    struct tagFailure {
        Code code = Code::Other;
        int error = 0; // the error number, where there is one
        CVolumeOpener::Kind kind = CVolumeOpener::Kind::Raw;
        std::string text; // the line the terminal prints
    };

    // The source cannot be opened: "cannot open the source /dev/sdb: Permission denied".
    static std::string cannotOpen(const std::string& reason);
    // The source does not hold what the access of kind needs:
    // "cannot read card.img as FAT32: the FAT cannot be read".
    static std::string cannotRead(const std::string& source, CVolumeOpener::Kind kind,
                                  const std::string& reason);
    // The same, coded.
    static tagFailure ofOpen(const CDeviceOpenError& failure);
    static tagFailure ofRead(const std::string& source, CVolumeOpener::Kind kind,
                             const std::string& reason);
};
