#pragma once
#include <mutex>
#include <utility>

namespace kettle {

/// A value that several threads share, reachable only with its own lock held: `with` runs the
/// given function on it under the lock and returns what the function returns.
template <class T>
class Guarded {
  public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    template <class Function>
    decltype(auto) with(Function&& function) {
        std::lock_guard guard(mutex_);
        return std::forward<Function>(function)(value_);
    }

    template <class Function>
    decltype(auto) with(Function&& function) const {
        std::lock_guard guard(mutex_);
        return std::forward<Function>(function)(value_);
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace kettle
