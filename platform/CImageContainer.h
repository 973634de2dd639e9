#pragma once

#include <memory>

class CDevice;
class CFileDevice;

// The device a scan reads an opened source through: the media held in an
// EWF image file (found by its signature, whatever its name), or the file
// or block device itself.
class CImageContainer {
public:
    // Throws CDeviceOpenError when the source is an EWF image this build
    // cannot read, or one libewf refuses (with its reason).
    static std::shared_ptr<CDevice> unwrap(std::shared_ptr<CFileDevice> file);
};
