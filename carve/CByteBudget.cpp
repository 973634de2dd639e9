/*
 * One mutex guards every counter, so threads can take and give concurrently while the peak stays
 * exact.
 */
#include "carve/CByteBudget.h"

#include <algorithm>

bool CByteBudget::tryTake(uint64_t bytes) {
    std::lock_guard<std::mutex> guard(lock);
    // Comparing with limit - used cannot overflow, unlike used + bytes.
    if (bytes > limit - used)
        return false;
    used += bytes;
    most = std::max(most, used);
    return true;
}

void CByteBudget::give(uint64_t bytes) {
    std::lock_guard<std::mutex> guard(lock);
    // Giving back more than is taken leaves the count at zero instead of wrapping.
    used -= std::min(bytes, used);
}

uint64_t CByteBudget::taken() const {
    std::lock_guard<std::mutex> guard(lock);
    return used;
}

uint64_t CByteBudget::peak() const {
    std::lock_guard<std::mutex> guard(lock);
    return most;
}
