#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kettle {

/// How the priority of simulator processes is lowered.
enum class PriorityMode { off, nice, background };

inline constexpr std::array<PriorityMode, 3> allPriorityModes{PriorityMode::off, PriorityMode::nice,
                                                              PriorityMode::background};

std::string_view toString(PriorityMode mode);
std::optional<PriorityMode> priorityModeFrom(std::string_view text);

}  // namespace kettle
