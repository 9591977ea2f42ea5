#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kettle {

/// A fixed crew of worker threads taking jobs in order from a bounded list. Destruction runs
/// every job already handed over, then joins the crew.
class WorkPool {
  public:
    WorkPool(std::size_t workers, std::size_t maxQueued);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    /// Hands `job` over and returns at once; false (and the job is dropped) when the list is
    /// full. A job that throws is ended quietly.
    bool submit(std::function<void()> job);

    /// Returns once every job handed over before the call has finished.
    void waitUntilIdle();

  private:
    void work();

    const std::size_t maxQueued_;
    std::mutex mutex_;
    std::condition_variable jobArrived_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> crew_;
};

}  // namespace kettle
