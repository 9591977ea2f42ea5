/*
 * Writes one simulator's state as JSON and reads it back. Required fields are always written,
 * while optional ones get a key only when they hold a value, so an absent value stays absent after
 * a round trip. Reading assigns field by field into the caller's object, so after an exception
 * that object may hold a mix of old and new values.
 */
#include "governor/simulator_state.h"

#include <nlohmann/json.hpp>

#include "base/json_decode.h"

namespace kettle {

void to_json(nlohmann::json& json, const SimulatorState& state) {
    json = {{"udid", state.udid},
            {"name", state.name},
            {"runtime", state.runtime},
            {"deviceSet", state.deviceSet},
            {"processes", state.processes},
            {"memoryBytes", state.memoryBytes},
            {"cpuPercent", state.cpuPercent},
            {"slim", toString(state.slim)},
            {"labelsRemaining", state.labelsRemaining},
            {"throttledProcesses", state.throttledProcesses}};
    // The tests ask whether a value is present, not whether it is true or non-zero: `parked`
    // holding false is written, an unset one is not.
    if (state.slimError) json["slimError"] = *state.slimError;
    if (state.bootedAt) json["bootedAt"] = iso8601(*state.bootedAt);
    if (state.audioOutput) json["audioOutput"] = *state.audioOutput;
    if (state.audioRoutePending) json["audioRoutePending"] = *state.audioRoutePending;
    if (state.deviceType) json["deviceType"] = *state.deviceType;
    if (state.estimatedSavedBytes) json["estimatedSavedBytes"] = *state.estimatedSavedBytes;
    if (state.parked) json["parked"] = *state.parked;
}

void from_json(const nlohmann::json& json, SimulatorState& state) {
    using namespace JSONDecode;
    state.udid = text(required(json, "udid"));
    state.name = text(required(json, "name"));
    state.runtime = text(required(json, "runtime"));
    state.deviceSet = text(required(json, "deviceSet"));
    state.processes = integer<int64_t>(required(json, "processes"));
    state.memoryBytes = integer<int64_t>(required(json, "memoryBytes"));
    state.cpuPercent = real(required(json, "cpuPercent"));
    // The text is checked before the assignment, so an unknown status never reaches the state.
    const auto slim = slimStatusFrom(text(required(json, "slim")));
    if (!slim) throw Failure("unknown slim status");
    state.slim = *slim;
    state.labelsRemaining = integer<int64_t>(required(json, "labelsRemaining"));
    state.throttledProcesses = integer<int64_t>(required(json, "throttledProcesses"));

    // The object may have been used before. Without these resets, a key missing from the JSON
    // would leave the earlier value standing, such as `parked` from a time when the simulator was
    // still parked.
    state.slimError.reset();
    state.bootedAt.reset();
    state.audioOutput.reset();
    state.audioRoutePending.reset();
    state.deviceType.reset();
    state.estimatedSavedBytes.reset();
    state.parked.reset();
    // A null pointer means there is nothing to read, and the field stays empty.
    if (const auto* value = optional(json, "slimError")) state.slimError = text(*value);
    if (const auto* value = optional(json, "bootedAt")) state.bootedAt = date(*value);
    if (const auto* value = optional(json, "audioOutput")) state.audioOutput = text(*value);
    if (const auto* value = optional(json, "audioRoutePending")) {
        state.audioRoutePending = boolean(*value);
    }
    if (const auto* value = optional(json, "deviceType")) state.deviceType = text(*value);
    if (const auto* value = optional(json, "estimatedSavedBytes")) {
        state.estimatedSavedBytes = integer<int64_t>(*value);
    }
    if (const auto* value = optional(json, "parked")) state.parked = boolean(*value);
}

}  // namespace kettle
