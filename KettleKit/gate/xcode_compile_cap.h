#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

/// Xcode's own limit on concurrent compile tasks, kept in its preferences through `defaults`.
/// The menu bar app offers it as a setting; no kettled command changes it.
namespace kettle::XcodeCompileCap {

/// The preference domains that receive the cap, in the order they are written.
inline constexpr std::array<std::string_view, 2> domains{"com.apple.dt.Xcode",
                                                         "com.apple.dt.xcodebuild"};
inline constexpr std::string_view key = "IDEBuildOperationMaxNumberOfConcurrentCompileTasks";

/// The cap Xcode's domain holds now, or nothing when unset or unreadable.
std::optional<int64_t> current();

/// Writes `value` into both domains (true only when both writes succeed), or deletes the key
/// from both when there is no value (always true: an absent key is already the goal).
bool set(std::optional<int64_t> value);

}  // namespace kettle::XcodeCompileCap
