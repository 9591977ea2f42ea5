#include "base/work_pool.h"

namespace kettle {

WorkPool::WorkPool(std::size_t workers, std::size_t maxQueued) : maxQueued_(maxQueued) {
    crew_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) crew_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    jobArrived_.notify_all();
    for (auto& worker : crew_) worker.join();
}

bool WorkPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || jobs_.size() >= maxQueued_) return false;
        jobs_.push_back(std::move(job));
    }
    jobArrived_.notify_one();
    return true;
}

void WorkPool::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

void WorkPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        jobArrived_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and everything handed over has run
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        ++running_;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job's failure is its own business; the crew keeps working.
        }
        job = nullptr;  // whatever the job captured is released outside the lock
        lock.lock();
        --running_;
        if (jobs_.empty() && running_ == 0) idle_.notify_all();
    }
}

}  // namespace kettle
