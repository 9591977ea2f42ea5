#include "governor/limit_alert.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/json_decode.h"

namespace kettle {

namespace {

using Kind = LimitAlert::Kind;

constexpr std::array<std::pair<Kind, std::string_view>, 6> names{{
    {Kind::simMemory, "simMemory"},
    {Kind::totalMemory, "totalMemory"},
    {Kind::tooMany, "tooMany"},
    {Kind::shutDown, "shutDown"},
    {Kind::error, "error"},
    {Kind::lowMemory, "lowMemory"},
}};

}  // namespace

std::string_view toString(Kind kind) {
    for (const auto& [value, name] : names) {
        if (value == kind) return name;
    }
    return "error";
}

std::optional<Kind> limitAlertKindFrom(std::string_view text) {
    for (const auto& [value, name] : names) {
        if (name == text) return value;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& json, const LimitAlert& alert) {
    json = {{"kind", toString(alert.kind)}, {"message", alert.message}};
}

void from_json(const nlohmann::json& json, LimitAlert& alert) {
    using namespace JSONDecode;
    const auto kind = limitAlertKindFrom(text(required(json, "kind")));
    if (!kind) throw Failure("unknown alert kind");
    alert.kind = *kind;
    alert.message = text(required(json, "message"));
}

}  // namespace kettle
