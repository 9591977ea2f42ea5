/*
 * Checks WorkPool with two workers and a list of three waiting jobs, and without threads, where
 * submit runs the job itself.
 */
#include "base/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace kettle {
namespace {

TEST(WorkPool, BoundedListAndEveryHandedOverJobRunsBeforeTheEnd) {
    std::atomic<int> started{0};
    std::atomic<int> done{0};
    std::promise<void> gate;
    // Shared, so that both workers can wait on the one gate through their own copies.
    auto opened = gate.get_future().share();
    {
        WorkPool pool("test", 2, 3);
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(pool.submit([&, opened] {
                ++started;
                opened.wait();
                ++done;
            }));
        }
        while (started < 2) std::this_thread::yield();
        // Both workers busy: the list takes three jobs, then refuses.
        ASSERT_TRUE(pool.submit([&] { ++done; }));
        // Takes a place in the list and throws, yet the job after it must still run.
        ASSERT_TRUE(pool.submit([] { throw std::runtime_error("ends quietly"); }));
        ASSERT_TRUE(pool.submit([&] { ++done; }));
        EXPECT_FALSE(pool.submit([&] { ++done; }));
        gate.set_value();
        pool.waitUntilIdle();
        // Two gated jobs and two waiting ones; the throwing and the refused job add nothing.
        EXPECT_EQ(done, 4);
        ASSERT_TRUE(pool.submit([&] { ++done; }));
    }
    // Leaving the block destroyed the pool, which had to run the fifth job first.
    EXPECT_EQ(done, 5);
}

TEST(WorkPool, WithoutThreadsEveryJobRunsOnTheCallerBeforeSubmitReturns) {
    WorkPool pool("test", WorkPool::noThreads);
    std::thread::id ranOn;
    ASSERT_TRUE(pool.submit([&ranOn] { ranOn = std::this_thread::get_id(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(pool.submit([] { throw std::runtime_error("ends quietly"); }));
    pool.waitUntilIdle();
}

}  // namespace
}  // namespace kettle
