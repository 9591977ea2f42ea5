#pragma once
#include <optional>
#include <string_view>

namespace kettle {

/// Where slimming stands for one booted simulator; stored as its lower-case text.
enum class SlimStatus { pending, slimming, slim, failed, excluded, disabled };

std::string_view toString(SlimStatus status);
std::optional<SlimStatus> slimStatusFrom(std::string_view text);

}  // namespace kettle
