/*
 * Passes reads through to the wrapped image. A read that overlaps an unread area delivers only the
 * bytes before that area and then fails with EIO.
 */
#include "platform/CUnreadAreasDevice.h"

#include <algorithm>
#include <cerrno>

CUnreadAreasDevice::CUnreadAreasDevice(std::shared_ptr<CDevice> image,
                                       std::vector<std::pair<uint64_t, uint64_t>> unread)
    : inner(std::move(image)), areas(std::move(unread)) {}

bool CUnreadAreasDevice::readAt(uint64_t offset, void* buffer, uint32_t length, uint32_t& got,
                                int& error) {
    got = 0;
    error = 0;
    // The first area that ends after offset.
    const auto area = std::upper_bound(
        areas.begin(), areas.end(), offset,
        [](uint64_t at, const std::pair<uint64_t, uint64_t>& a) { return at < a.second; });
    // The read misses every area when no area ends after offset, or when the first one that does
    // begins at or past the read's end. With area [100,200), a read of 50 bytes at 40 ends at 90
    // and goes through.
    if (area == areas.end() || area->first >= offset + length)
        return inner->readAt(offset, buffer, length, got, error);
    if (area->first > offset) {
        const uint32_t before = uint32_t(area->first - offset);
        // With area [100,200), a read of 100 bytes at 40 gets its first 60 bytes here, with got
        // saying so. A read starting inside the area reads nothing.
        if (!inner->readAt(offset, buffer, before, got, error))
            return false;
    }
    error = EIO;
    return false;
}
