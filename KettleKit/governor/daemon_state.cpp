/*
 * Converts the governor's state to and from JSON, judges its age and adds up its per-simulator
 * figures. Loading hands the parsed file to from_json, which fills the fields in turn and throws
 * at the first bad one; load turns that into an empty result, so its callers never see a
 * half-filled state. The age checks take the current time from the caller and share one limit.
 */
#include "governor/daemon_state.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json_decode.h"
#include "base/json_file.h"
#include "base/saturating.h"

namespace kettle {

namespace {

template <class Element>
std::vector<Element> list(const nlohmann::json& value) {
    // nlohmann also iterates over an object's values and over a single scalar, so without this
    // check such a value could pass as a list.
    if (!value.is_array()) throw JSONDecode::Failure("not an array");
    std::vector<Element> elements;
    elements.reserve(value.size());
    for (const auto& element : value) elements.push_back(element.get<Element>());
    return elements;
}

template <class Record>
std::optional<Record> optionalRecord(const nlohmann::json& object, const char* key) {
    const auto* value = JSONDecode::optional(object, key);
    if (value == nullptr) return std::nullopt;
    return value->get<Record>();
}

}  // namespace

std::optional<DaemonState> DaemonState::load(const std::filesystem::path& file) {
    const auto json = JSONFile::read(file);
    if (!json) return std::nullopt;
    try {
        return json->get<DaemonState>();
    } catch (const std::exception&) {
        // A malformed value (JSONDecode) or a nested record nlohmann could not convert.
        return std::nullopt;
    }
}

namespace {

// The limit is three polls but at least 15 seconds: polling every 2 seconds gives 15, every 10
// seconds gives 30. An age equal to the limit is already too old, and a time ahead of `now` has a
// negative age and passes.
bool within(TimePoint time, double pollSeconds, TimePoint now) {
    const double age = std::chrono::duration<double>(now - time).count();
    return age < std::max(3 * pollSeconds, 15.0);
}

}  // namespace

bool DaemonState::isFresh(double pollSeconds, TimePoint now) const {
    return within(updatedAt, pollSeconds, now);
}

bool DaemonState::isLive(double pollSeconds, TimePoint now) const {
    if (isFresh(pollSeconds, now)) return true;
    // A long pass leaves updatedAt behind, so both optional times must be present: the heartbeat
    // has to be recent, and the pass start bounds how long heartbeats alone can keep the state
    // live.
    return heartbeatAt && passStartedAt && within(*heartbeatAt, pollSeconds, now) &&
           now - *passStartedAt < longestPass;
}

// The sum saturates because plain signed overflow would be undefined; with no simulators it is 0.
int64_t DaemonState::totalMemoryBytes() const {
    int64_t total = 0;
    for (const auto& sim : simulators) total = saturatingAdd(total, sim.memoryBytes);
    return total;
}

int64_t DaemonState::totalProcesses() const {
    int64_t total = 0;
    for (const auto& sim : simulators) total = saturatingAdd(total, sim.processes);
    return total;
}

int64_t DaemonState::estimatedSavedBytes() const {
    int64_t total = 0;
    for (const auto& sim : simulators)
        total = saturatingAdd(total, sim.estimatedSavedBytes.value_or(0));
    return total;
}

void to_json(nlohmann::json& json, const DaemonState& state) {
    json = {{"updatedAt", iso8601(state.updatedAt)},
            {"pid", state.pid},
            {"simulators", state.simulators},
            {"alerts", state.alerts}};
    if (state.savings24h) json["savings24h"] = *state.savings24h;
    if (state.savings7d) json["savings7d"] = *state.savings7d;
    if (state.uncalibrated) json["uncalibrated"] = *state.uncalibrated;
    if (state.machine) json["machine"] = *state.machine;
    if (state.builds) json["builds"] = *state.builds;
    if (state.passStartedAt) json["passStartedAt"] = iso8601(*state.passStartedAt);
    if (state.heartbeatAt) json["heartbeatAt"] = iso8601(*state.heartbeatAt);
}

void from_json(const nlohmann::json& json, DaemonState& state) {
    using namespace JSONDecode;
    state.updatedAt = date(required(json, "updatedAt"));
    state.pid = integer<int32_t>(required(json, "pid"));
    state.simulators = list<SimulatorState>(required(json, "simulators"));
    state.alerts = list<LimitAlert>(required(json, "alerts"));
    state.savings24h = optionalRecord<SavingsSummary>(json, "savings24h");
    state.savings7d = optionalRecord<SavingsSummary>(json, "savings7d");
    // Cleared first because `state` may already hold values, and an absent key must not leave an
    // old one in place.
    state.uncalibrated.reset();
    if (const auto* value = optional(json, "uncalibrated")) {
        std::vector<std::string> texts;
        if (!value->is_array()) throw Failure("not an array");
        for (const auto& element : *value) texts.push_back(text(element));
        state.uncalibrated = std::move(texts);
    }
    state.machine = optionalRecord<MachineInfo>(json, "machine");
    state.builds = optionalRecord<BuildGate::Status>(json, "builds");
    state.passStartedAt.reset();
    if (const auto* value = optional(json, "passStartedAt")) state.passStartedAt = date(*value);
    state.heartbeatAt.reset();
    if (const auto* value = optional(json, "heartbeatAt")) state.heartbeatAt = date(*value);
}

}  // namespace kettle
