#pragma once
#include <chrono>
#include <thread>

namespace kettle::testing {

/// Polls `condition` until it holds or `limit` passes. The limit only keeps a broken test from
/// hanging, so it is generous: a loaded machine may take long to get there.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace kettle::testing
