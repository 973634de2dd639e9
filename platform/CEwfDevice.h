#pragma once

#include "platform/CDevice.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The media held in an EWF image file (.E01 with its segments .E02...,
// found beside it by libewf), read through libewf and never written. Reads
// are offsets in the media; a chunk libewf cannot read (a bad checksum, a
// segment cut short) fails with EIO, as a failing sector of a device does.
class CEwfDevice : public CDevice {
public:
    // Opens the image whose first segment is path; throws CDeviceOpenError
    // with libewf's reason when it is not a readable EWF image.
    static std::shared_ptr<CEwfDevice> open(const std::string& path);

    ~CEwfDevice() override;
    CEwfDevice(const CEwfDevice&) = delete;
    CEwfDevice& operator=(const CEwfDevice&) = delete;

    uint32_t sectorSize() const override { return sectorBytes; }
    uint64_t byteSize() const override { return sizeBytes; }
    bool readAt(uint64_t offset, void* buffer, uint32_t length, uint32_t& got, int& error) override;
    const std::string& path() const override { return name; }
    std::string containerFormat() const override { return "EWF"; }
    std::string storedMd5() const override { return md5; }

private:
    explicit CEwfDevice(std::string name) : name(std::move(name)) {}

    // libewf_handle_t, which libewf declares as an opaque intptr_t.
    intptr_t* handle = nullptr;
    // libewf's handle keeps a read position and a chunk cache: one reader at a time.
    std::mutex reading;
    std::string name;
    uint32_t sectorBytes = 0;
    uint64_t sizeBytes = 0;
    std::string md5;
};
