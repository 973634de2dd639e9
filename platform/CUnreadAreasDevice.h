#pragma once

#include "platform/CDevice.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// An image file copied from a failing source, read with the areas the copy
// could not read: a read that reaches one of them fails with EIO (after
// delivering the bytes before it), as the source did, so that the sweep
// reports those sectors as unreadable instead of taking the image's zeros
// for data.
class CUnreadAreasDevice : public CDevice {
public:
    // unread: byte ranges [first, end), in order and apart.
    CUnreadAreasDevice(std::shared_ptr<CDevice> image,
                       std::vector<std::pair<uint64_t, uint64_t>> unread);

    uint32_t sectorSize() const override { return inner->sectorSize(); }
    uint64_t byteSize() const override { return inner->byteSize(); }
    bool readAt(uint64_t offset, void* buffer, uint32_t length, uint32_t& got, int& error) override;
    const std::string& path() const override { return inner->path(); }
    void releaseCache(uint64_t offset, uint64_t length) override {
        inner->releaseCache(offset, length);
    }
    std::string containerFormat() const override { return inner->containerFormat(); }
    std::string storedMd5() const override { return inner->storedMd5(); }

    std::vector<std::pair<uint64_t, uint64_t>> notCopiedAreas() const override { return areas; }

private:
    std::shared_ptr<CDevice> inner;
    std::vector<std::pair<uint64_t, uint64_t>> areas;
};
