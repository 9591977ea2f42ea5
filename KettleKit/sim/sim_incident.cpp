/*
 * Turns incident records into JSON and back, with one table of cause words serving both
 * directions. Writing takes the record in memory as it is. Reading checks presence, type and size
 * through helpers that throw, and turns a throw into an empty result, so the caller gets a whole
 * record or none.
 */
#include "sim/sim_incident.h"

#include <array>
#include <utility>

#include "base/json_decode.h"

namespace kettle {

namespace {

// A new cause needs a row here and a larger array size; without a row it is written as "unknown",
// which reading rejects.
constexpr std::array<std::pair<SimIncident::Cause, std::string_view>, 4> kCauses{{
    {SimIncident::Cause::bootedCap, "booted_cap"},
    {SimIncident::Cause::lowMemory, "low_memory"},
    {SimIncident::Cause::reclaimed, "reclaimed"},
    {SimIncident::Cause::wiped, "wiped"},
}};

// Bounds on what a file others can write may make Kettle carry and print.
constexpr size_t kMaxIDBytes = 256;
constexpr size_t kMaxReasonBytes = 2048;
constexpr size_t kMaxFigures = 16;

// The limit counts bytes, not characters: 256 bytes pass a limit of 256, while 200 two-byte
// letters make 400 and throw.
std::string boundedText(const nlohmann::json& value, size_t maxBytes) {
    auto result = JSONDecode::text(value);
    if (result.size() > maxBytes) throw JSONDecode::Failure("text too long");
    return result;
}

std::optional<std::string> optionalText(const nlohmann::json& json, const char* key) {
    const auto* value = JSONDecode::optional(json, key);
    if (value == nullptr) return std::nullopt;
    return boundedText(*value, kMaxIDBytes);
}

SimIncident::Cause cause(const std::string& name) {
    for (const auto& [value, word] : kCauses) {
        if (word == name) return value;
    }
    throw JSONDecode::Failure("unknown cause");
}

}  // namespace

std::string_view text(SimIncident::Cause cause) {
    // The words are string literals, so the returned view stays valid for the life of the program.
    for (const auto& [value, word] : kCauses) {
        if (value == cause) return word;
    }
    return "unknown";
}

nlohmann::json toJSON(const SimIncident& incident) {
    nlohmann::json json = {{"udid", incident.udid},      {"name", incident.name},
                           {"at", iso8601(incident.at)}, {"cause", text(incident.cause)},
                           {"reason", incident.reason},  {"figures", incident.figures}};
    // Optional fields and an empty delivery list are left out, not written as null or [].
    if (incident.agent) json["agent"] = *incident.agent;
    if (incident.requestID) json["request_id"] = *incident.requestID;
    if (!incident.deliveredTo.empty()) json["delivered_to"] = incident.deliveredTo;
    return json;
}

std::optional<SimIncident> incidentFromJSON(const nlohmann::json& json) {
    try {
        SimIncident incident;
        incident.udid = boundedText(JSONDecode::required(json, "udid"), kMaxIDBytes);
        incident.name = boundedText(JSONDecode::required(json, "name"), kMaxIDBytes);
        incident.at = JSONDecode::date(JSONDecode::required(json, "at"));
        incident.cause = cause(JSONDecode::text(JSONDecode::required(json, "cause")));
        incident.reason = boundedText(JSONDecode::required(json, "reason"), kMaxReasonBytes);
        const auto& figures = JSONDecode::required(json, "figures");
        // The type is checked as well as the size, because items() also walks an array, with the
        // indices as keys.
        if (!figures.is_object() || figures.size() > kMaxFigures) {
            throw JSONDecode::Failure("figures");
        }
        for (const auto& [key, value] : figures.items()) {
            if (key.size() > kMaxIDBytes) throw JSONDecode::Failure("figure name too long");
            incident.figures[key] = JSONDecode::wholeNumber(value);
        }
        incident.agent = optionalText(json, "agent");
        incident.requestID = optionalText(json, "request_id");
        if (const auto* delivered = JSONDecode::optional(json, "delivered_to")) {
            // A seventeenth entry rejects the whole record; the list is not trimmed to fit.
            if (!delivered->is_array() || delivered->size() > SimIncident::maxDeliveries) {
                throw JSONDecode::Failure("delivered_to");
            }
            for (const auto& id : *delivered) {
                incident.deliveredTo.push_back(boundedText(id, kMaxIDBytes));
            }
        }
        // The name may be empty, but without a udid the record points at no simulator.
        if (incident.udid.empty()) return std::nullopt;
        return incident;
    } catch (const JSONDecode::Failure&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        // Errors raised by the JSON library itself also end as an empty result.
        return std::nullopt;
    }
}

}  // namespace kettle
