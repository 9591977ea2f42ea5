#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kettle {

/// One warning of a governor pass, a complete sentence for display.
struct LimitAlert {
    enum class Kind { simMemory, totalMemory, tooMany, shutDown, error, lowMemory };

    Kind kind = Kind::error;
    std::string message;

    bool operator==(const LimitAlert&) const = default;
};

std::string_view toString(LimitAlert::Kind kind);
std::optional<LimitAlert::Kind> limitAlertKindFrom(std::string_view text);

void to_json(nlohmann::json& json, const LimitAlert& alert);
/// Both keys are required and the kind must be known (throws JSONDecode::Failure otherwise).
void from_json(const nlohmann::json& json, LimitAlert& alert);

}  // namespace kettle
