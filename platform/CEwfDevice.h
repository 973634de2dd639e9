#pragma once

#include "platform/CDevice.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The media held in an EWF image file (.E01 with its segments .E02...,
// found beside it by libewf), read through libewf and never written. Reads
// are offsets in the media; a chunk libewf cannot read (a bad checksum, a
// segment cut short) fails with EIO, as a failing sector of a device does.
//
// libewf keeps (and never frees) the buffer of every chunk it fails to
// read: a chunk that failed is not asked for again, and once the chunks
// that failed add up to kFailedBytesBudget every further read fails, so the
// sweep ends as on a dead card instead of the memory running out.
class CEwfDevice : public CDevice {
public:
    static constexpr uint64_t kFailedBytesBudget = uint64_t(64) << 20;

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
    // Reads through libewf (reading held); false unless all length bytes came
    // (readAt has cut length at the end of the media).
    bool readThrough(uint64_t offset, void* buffer, uint32_t length, uint32_t& got);
    // Marks the chunks of the range that fail, each read once on its own.
    void markFailingChunks(uint64_t offset, uint32_t length);
    bool touchesFailedChunk(uint64_t offset, uint32_t length) const;

    // libewf_handle_t, which libewf declares as an opaque intptr_t.
    intptr_t* handle = nullptr;
    // libewf's handle keeps a read position and a chunk cache: one reader at a time.
    std::mutex reading;
    std::string name;
    uint32_t sectorBytes = 0;
    uint64_t sizeBytes = 0;
    std::string md5;
    uint32_t chunkBytes = 0;
    std::vector<bool> failedChunks;
    uint64_t failedBytes = 0;
};
