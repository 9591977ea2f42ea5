#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gate/build_limits.h"
#include "gate/entrant_record.h"
#include "platform/unique_fd.h"

namespace kettle::BuildGate {

/// What waiting for a slot needs from outside; tests give a clock that jumps, a sleep that does
/// not wait, a terminal that is not there and a string for the messages.
struct SlotWaitWorld {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::microseconds)> sleep;
    /// The gate's message stream (standard error).
    std::function<void(std::string_view)> print;
    /// Whether that stream is a terminal: then a progress line follows at least every 10 s.
    bool onTerminal = false;
    /// The home folder, shortened to "~" in the names of folders.
    std::filesystem::path home;
};

/// The gate's own world: the steady clock, real sleeps and standard error.
SlotWaitWorld systemSlotWaitWorld();

/// The outcome of waiting: the slot taken (its descriptor, which holds the slot's lock, and its
/// index), nothing on time-out, or what makes every slot unusable.
struct SlotWait {
    platform::UniqueFd fd;
    int64_t index = 0;
    std::string problem;
};

/// Waits for a slot until `limits.waitSeconds` have passed, polling every 500 ms. When the first
/// pass finds every slot taken, it prints the "queued" line and the line naming the holders and
/// the build's place, and records `self` as a waiter until the wait ends. When no slot file can
/// be used at all, waiting would only end in a time-out that blames a busy Mac: the problem is
/// reported instead.
SlotWait waitForSlot(const Limits& limits, const EntrantRecord& self, const SlotWaitWorld& world);

}  // namespace kettle::BuildGate
