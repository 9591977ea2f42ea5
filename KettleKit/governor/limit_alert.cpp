/*
 * Turns limit alerts into JSON and back. One table of names serves both directions, so any kind
 * that is written can also be read.
 */
#include "governor/limit_alert.h"

#include <nlohmann/json.hpp>

#include "base/enum_names.h"
#include "base/json_decode.h"

namespace kettle {

namespace {

using Kind = LimitAlert::Kind;

constexpr EnumNames<Kind, 6> names{{
    {Kind::simMemory, "simMemory"},
    {Kind::totalMemory, "totalMemory"},
    {Kind::tooMany, "tooMany"},
    {Kind::shutDown, "shutDown"},
    {Kind::error, "error"},
    {Kind::lowMemory, "lowMemory"},
}};

}  // namespace

std::string_view toString(Kind kind) {
    return nameOf(names, kind);
}

std::optional<Kind> limitAlertKindFrom(std::string_view text) {
    return valueNamed(names, text);
}

void to_json(nlohmann::json& json, const LimitAlert& alert) {
    json = {{"kind", toString(alert.kind)}, {"message", alert.message}};
}

void from_json(const nlohmann::json& json, LimitAlert& alert) {
    using namespace JSONDecode;
    // An unknown kind throws before anything is assigned and leaves `alert` as it was. A bad
    // message throws later, when the kind has already been replaced.
    const auto kind = limitAlertKindFrom(text(required(json, "kind")));
    if (!kind) throw Failure("unknown alert kind");
    alert.kind = *kind;
    alert.message = text(required(json, "message"));
}

}  // namespace kettle
