#pragma once

#include <cstdint>
#include <mutex>

// Bytes of memory shared out among the threads of one sweep: what is taken
// is counted until it is given back, and the count never passes the limit.
class CByteBudget {
public:
    explicit CByteBudget(uint64_t limit) : limit(limit) {}
    CByteBudget(const CByteBudget&) = delete;
    CByteBudget& operator=(const CByteBudget&) = delete;

    // Takes bytes when they fit beside what is taken; false otherwise.
    bool tryTake(uint64_t bytes);
    void give(uint64_t bytes);

    uint64_t capacity() const { return limit; }
    uint64_t taken() const;
    // The most taken at once so far.
    uint64_t peak() const;

private:
    const uint64_t limit;
    mutable std::mutex lock;
    uint64_t used = 0;
    uint64_t most = 0;
};
