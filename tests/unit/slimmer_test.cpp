#include "sim/slimmer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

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
        // The first bodies wait until a full batch runs, so the overlap is certain however slowly
        // a busy machine starts the threads; a runner that allows fewer at once times out.
        const int batch = static_cast<int>(std::min<size_t>(count, 8));
        int started = 0;
        std::condition_variable batchStarted;
        Slimmer::forEachConcurrently(items, [&](const std::string& item) {
            const int now = ++running;
            for (int previous = most;
                 now > previous && !most.compare_exchange_weak(previous, now);) {
            }
            {
                std::unique_lock guard(lock);
                ++started;
                batchStarted.notify_all();
                batchStarted.wait_for(guard, std::chrono::seconds(60),
                                      [&] { return started >= batch; });
                seen.insert(item);
            }
            --running;
        });
        EXPECT_EQ(seen, std::multiset<std::string>(items.begin(), items.end())) << count;
        EXPECT_EQ(running, 0);  // every body finished before it returned
        EXPECT_EQ(most, static_cast<int>(std::min<size_t>(count, 8))) << count;
    }
}

}  // namespace
}  // namespace kettle
