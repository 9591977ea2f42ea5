#include "sim/slimmer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace kettle {
namespace {

TEST(Slimmer, ForEachConcurrentlyRunsEveryItemOnceAtMostEightAtATime) {
    for (size_t count : {0u, 1u, 7u, 20u}) {
        std::vector<std::string> items;
        for (size_t i = 0; i < count; ++i) items.push_back("item" + std::to_string(i));
        std::mutex lock;
        std::multiset<std::string> seen;
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        Slimmer::forEachConcurrently(items, [&](const std::string& item) {
            const int now = ++running;
            for (int previous = most;
                 now > previous && !most.compare_exchange_weak(previous, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            --running;
            std::lock_guard guard(lock);
            seen.insert(item);
        });
        EXPECT_EQ(seen, std::multiset<std::string>(items.begin(), items.end())) << count;
        EXPECT_EQ(running, 0);  // every body finished before it returned
        EXPECT_EQ(most, static_cast<int>(std::min<size_t>(count, 8))) << count;
    }
}

}  // namespace
}  // namespace kettle
