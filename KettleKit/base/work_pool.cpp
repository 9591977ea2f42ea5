/*
 * Queues jobs under one mutex and runs them outside it, on workers created only when the queue
 * outgrows the idle ones. `unfinished_` counts jobs queued or running, which is what waitUntilIdle
 * waits on; the destructor drains the pool before it lets the workers end.
 */
#include "base/work_pool.h"

#include <system_error>

namespace kettle {

WorkPool::WorkPool(std::string label, std::size_t maxThreads, std::size_t maxWaiting)
    : label_(std::move(label)), maxThreads_(maxThreads), maxWaiting_(maxWaiting) {}

WorkPool::~WorkPool() {
    waitUntilIdle();
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a worker cannot test its wait condition, miss the
        // notification and sleep on, leaving join stuck.
        stopping_ = true;
    }
    jobArrived_.notify_all();
    for (auto& thread : threads_) thread.join();
}

bool WorkPool::submit(std::function<void()> job) {
    if (maxThreads_ == noThreads) {
        runQuietly(job);
        return true;
    }
    std::unique_lock lock(mutex_);
    // Waiting jobs are those beyond the idle threads: with 2 idle and 5 queued, 3 wait. The first
    // test keeps the unsigned subtraction from wrapping.
    if (jobs_.size() >= idle_ && jobs_.size() - idle_ >= maxWaiting_ &&
        threads_.size() >= maxThreads_) {
        return false;
    }
    jobs_.push_back(std::move(job));
    ++unfinished_;
    if (jobs_.size() > idle_ && threads_.size() < maxThreads_) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // No thread to be had: with none running, the job runs here rather than never.
            if (threads_.empty()) {
                auto inline_job = std::move(jobs_.back());
                jobs_.pop_back();
                lock.unlock();
                runQuietly(inline_job);
                lock.lock();
                if (--unfinished_ == 0) allDone_.notify_all();
                return true;
            }
        }
    }
    lock.unlock();
    jobArrived_.notify_one();
    return true;
}

void WorkPool::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    allDone_.wait(lock, [this] { return unfinished_ == 0; });
}

void WorkPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        jobArrived_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
        --idle_;
        // The queue is empty here only when stopping, since the wait otherwise ends only for a
        // job.
        if (jobs_.empty()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        runQuietly(job);
        job = nullptr;  // release what the job captured before the barrier lets go
        lock.lock();
        if (--unfinished_ == 0) allDone_.notify_all();
    }
}

void WorkPool::runQuietly(const std::function<void()>& job) {
    try {
        job();
    } catch (...) {
    }
}

}  // namespace kettle
