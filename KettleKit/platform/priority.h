#pragma once
#include <cstdint>
#include <optional>

namespace kettle::platform {

/// The process's nice value, or nothing when it cannot be read (ended, not ours).
std::optional<int> niceValue(int32_t pid);

/// Sets the nice value of the whole process (every thread of it).
bool setNiceValue(int32_t pid, int value);

/// Puts the whole process into the background band (lowest CPU priority, throttled I/O) or
/// takes it out again.
bool setBackground(int32_t pid, bool background);

/// Whether the process is in the background band; nothing when it cannot be read.
std::optional<bool> isBackground(int32_t pid);

}  // namespace kettle::platform
