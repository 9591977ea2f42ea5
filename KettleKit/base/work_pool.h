#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kettle {

/// A concurrent pool of worker threads for jobs that may wait a long time (tool calls, slimming
/// attempts, shutdowns). A job starts as soon as it is handed over, on an idle thread or a new
/// one, so a job that waits for minutes never holds up another; only past `maxThreads` busy
/// threads do jobs wait their turn, at most `maxWaiting` of them. Threads are kept for reuse and
/// joined when the pool ends, after every job handed over has run.
class WorkPool {
  public:
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();
    /// As `maxThreads`: a pool without threads, whose `submit` runs the job on the calling
    /// thread before it returns. For a fuzzer, which judges an input by the code it reaches
    /// and needs every run of it to take the same path.
    static constexpr std::size_t noThreads = 0;

    explicit WorkPool(std::string label, std::size_t maxThreads = 64,
                      std::size_t maxWaiting = unbounded);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    /// Hands `job` over and returns at once; false (and the job is dropped) when `maxWaiting`
    /// jobs already wait for a thread. A job that throws is ended quietly.
    bool submit(std::function<void()> job);

    /// Returns once every job handed over before the call has finished.
    void waitUntilIdle();

    const std::string& label() const { return label_; }

  private:
    void work();
    static void runQuietly(const std::function<void()>& job);

    const std::string label_;
    const std::size_t maxThreads_;
    const std::size_t maxWaiting_;
    std::mutex mutex_;
    std::condition_variable jobArrived_;
    std::condition_variable allDone_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    std::size_t unfinished_ = 0;
    bool stopping_ = false;
};

}  // namespace kettle
