#include "platform/CJobQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// The sweep's reader thread: reads run in order, each into a buffer the
// caller has released, and a failed read holds the later ones back.

namespace {

using namespace std::chrono_literals;

// Jobs that note the order they ran in and how many releases the caller
// had made when each ran, and answer as told.
struct tagJobs {
    std::mutex lock;
    std::condition_variable changed;
    int ran = 0;
    std::atomic<int> releases{0}; // counted by the test just before it releases
    std::vector<int> order = std::vector<int>(8, -1);
    std::vector<int> releasesSeen = std::vector<int>(8, -1);
    std::function<bool()> job(int number, bool result = true) {
        return [this, number, result] {
            {
                const std::lock_guard<std::mutex> hold(lock);
                releasesSeen[size_t(number)] = releases;
                order[size_t(number)] = ran++;
            }
            changed.notify_all();
            return result;
        };
    }
    // True when n jobs have run; the time given only bounds a failure.
    bool reaches(int n) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, 60s, [&] { return ran >= n; });
    }
    void release(CJobQueue& queue) {
        ++releases;
        queue.release();
    }
};

TEST(JobQueue, JobsRunInOrderAndWaitForTheirBufferToBeReleased) {
    tagJobs jobs;
    CJobQueue queue(2);
    for (int n = 0; n < 4; ++n)
        queue.push(jobs.job(n));
    EXPECT_TRUE(jobs.reaches(2)); // two buffers: no release needed
    EXPECT_TRUE(queue.take());
    jobs.release(queue); // job 0's buffer is free: job 2 runs, job 3 waits for job 1's
    EXPECT_TRUE(queue.take());
    jobs.release(queue);
    EXPECT_TRUE(queue.take());
    jobs.release(queue);
    EXPECT_TRUE(queue.take());
    jobs.release(queue);
    EXPECT_EQ(jobs.order, (std::vector<int>{0, 1, 2, 3, -1, -1, -1, -1}));
    EXPECT_GE(jobs.releasesSeen[2], 1) << "job 2 ran before job 0 was released";
    EXPECT_GE(jobs.releasesSeen[3], 2) << "job 3 ran before job 1 was released";
}

TEST(JobQueue, AFailedJobHoldsTheLaterOnesBackUntilItIsReleased) {
    tagJobs jobs;
    CJobQueue queue(2);
    queue.push(jobs.job(0, false));
    queue.push(jobs.job(1));
    EXPECT_FALSE(queue.take());
    jobs.release(queue);
    EXPECT_TRUE(queue.take());
    EXPECT_EQ(jobs.releasesSeen[1], 1) << "a read went ahead of the failed one's second reading";
    jobs.release(queue);
}

TEST(JobQueue, CancelDropsTheJobsNotStartedAndStartsAfresh) {
    tagJobs jobs;
    CJobQueue queue(1);
    queue.push(jobs.job(0));
    queue.push(jobs.job(1)); // waits for job 0's release, which never comes
    EXPECT_TRUE(jobs.reaches(1));
    queue.cancel();
    queue.push(jobs.job(2));
    EXPECT_TRUE(queue.take());
    EXPECT_EQ(jobs.order, (std::vector<int>{0, -1, 1, -1, -1, -1, -1, -1}));
    queue.release();
}

} // namespace
