#include "governor/slim_status.h"

#include <array>
#include <utility>

namespace kettle {

namespace {

constexpr std::array<std::pair<SlimStatus, std::string_view>, 6> names{{
    {SlimStatus::pending, "pending"},
    {SlimStatus::slimming, "slimming"},
    {SlimStatus::slim, "slim"},
    {SlimStatus::failed, "failed"},
    {SlimStatus::excluded, "excluded"},
    {SlimStatus::disabled, "disabled"},
}};

}  // namespace

std::string_view toString(SlimStatus status) {
    for (const auto& [value, name] : names) {
        if (value == status) return name;
    }
    return "pending";
}

std::optional<SlimStatus> slimStatusFrom(std::string_view text) {
    for (const auto& [value, name] : names) {
        if (name == text) return value;
    }
    return std::nullopt;
}

}  // namespace kettle
