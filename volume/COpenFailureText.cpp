/*
 * Turns a failure to open or read a source into the single line a front end shows, and into a
 * coded tagFailure that carries the same line. ofOpen maps the errno of a CDeviceOpenError onto a
 * Code, splitting permission errors by the rights route the error reports. ofRead always codes
 * FileSystemUnreadable with the kind that failed. Both build their text through cannotOpen and
 * cannotRead, so the coded form and the plain form always match.
 */
#include "volume/COpenFailureText.h"

#include "platform/CFileDevice.h"

#include <cerrno>

std::string COpenFailureText::cannotOpen(const std::string& reason) {
    return "cannot open the source " + reason;
}

std::string COpenFailureText::cannotRead(const std::string& source, CVolumeOpener::Kind kind,
                                         const std::string& reason) {
    // For the raw access the " as <kind>" part is left out, giving "cannot read card.img: reason".
    const bool raw = kind == CVolumeOpener::Kind::Raw;
    return "cannot read " + source +
           (raw ? "" : std::string(" as ") + CVolumeOpener::kindText(kind)) + ": " + reason;
}

COpenFailureText::tagFailure COpenFailureText::ofOpen(const CDeviceOpenError& failure) {
    tagFailure coded;
    coded.error = failure.errorCode;
    coded.text = cannotOpen(failure.what());
    using Route = CDeviceOpenError::RightsRoute;
    switch (failure.errorCode) {
    case EACCES:
    case EPERM:
        // A Missing route gives NoRightsRoute, Own gives NoRights, and any other route gives
        // RightsNotGranted.
        coded.code = failure.rightsRoute == Route::Missing ? Code::NoRightsRoute
                     : failure.rightsRoute == Route::Own   ? Code::NoRights
                                                           : Code::RightsNotGranted;
        break;
    case ENOENT:
    case ENXIO:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
        coded.code = Code::NotFound;
        break;
    case ENODEV:
        coded.code = Code::NotADevice;
        break;
    case EISDIR:
        coded.code = Code::IsFolder;
        break;
    case EIO:
        coded.code = Code::Unreadable;
        break;
    // Any other number gives Other, and error still holds the number for the front end to word.
    default:
        coded.code = Code::Other;
        break;
    }
    return coded;
}

COpenFailureText::tagFailure COpenFailureText::ofRead(const std::string& source,
                                                      CVolumeOpener::Kind kind,
                                                      const std::string& reason) {
    // error stays 0, because a read failure carries no error number here.
    tagFailure coded;
    coded.code = Code::FileSystemUnreadable;
    coded.kind = kind;
    coded.text = cannotRead(source, kind, reason);
    return coded;
}
