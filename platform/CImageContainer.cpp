#include "platform/CImageContainer.h"

#include "platform/CEwfSignature.h"
#include "platform/CFileDevice.h"
#if VALLORA_WITH_EWF
#include "platform/CEwfDevice.h"
#endif

#include <cerrno>

std::shared_ptr<CDevice> CImageContainer::unwrap(std::shared_ptr<CFileDevice> file) {
    if (file->isBlockDevice() || !CEwfSignature::startsDevice(*file))
        return file;
#if VALLORA_WITH_EWF
    return CEwfDevice::open(file->path());
#else
    // Swept as a raw file it would give the image's compressed chunks, not
    // the media's photos.
    throw CDeviceOpenError(file->path() +
                               ": an EWF (E01) image file, which this build cannot read "
                               "(convert it to a raw image with ewfexport, or use the Linux build)",
                           EINVAL);
#endif
}
