/*
 * Builds the queue's status report by joining the simulator pool, the scheduler's snapshot and the
 * request table. map() assembles it as JSON, with null where a value is unknown; records() calls
 * map() and picks typed fields back out of that JSON by key, so a key renamed in one must be
 * renamed in the other. The to_json functions write the records under their own key names. With
 * runTick set, a scheduler step runs first and may change what is reported.
 */
#include "queue/queue_overview.h"

#include <map>

#include "queue/queue_db.h"
#include "queue/queue_scheduler.h"
#include "queue/queue_values.h"
#include "queue/request_table.h"
#include "sim/incident_log.h"

namespace kettle {

namespace {

using enum RequestState;
using QueueValues::number;
using QueueValues::wholeSeconds;

/// How many of the kept incidents the overview shows, the newest last.
constexpr size_t kIncidentsShown = 20;

nlohmann::json recentIncidents(const std::filesystem::path& home) {
    const auto kept = IncidentLog::load(home);
    auto list = nlohmann::json::array();
    // Subtracting only when there are more than the limit keeps the unsigned difference from
    // wrapping: 25 kept start at index 5, 12 kept start at 0.
    const size_t first = kept.size() > kIncidentsShown ? kept.size() - kIncidentsShown : 0;
    for (size_t i = first; i < kept.size(); ++i) {
        auto entry = toJSON(kept[i]);
        entry.erase("delivered_to");
        list.push_back(std::move(entry));
    }
    return list;
}

// An empty optional leaves its key out altogether, unlike map(), which writes null.
template <class Value>
void putIfPresent(nlohmann::json& json, const char* key, const std::optional<Value>& value) {
    if (value) json[key] = *value;
}

}  // namespace

nlohmann::json QueueOverview::map(bool runTick) {
    // The step comes first because it may hand out simulators and run wipes that take minutes; a
    // clock or snapshot read before it would be out of date by the time it is used.
    if (runTick) scheduler_.tick();
    const double now = scheduler_.now();
    const auto picture = scheduler_.snapshot();
    auto connection = scheduler_.store().connect();
    QueueDB& db = *connection;

    std::map<std::string, RequestRow> held;
    // In these three states a request ties up a simulator. If two rows name the same udid, the
    // later one replaces the earlier, as in the scheduler's own lookup.
    for (auto& row : RequestTable::inStates(db, {allocated, granted, reclaiming})) {
        if (row.udid) held[*row.udid] = std::move(row);
    }

    auto deviceMaps = nlohmann::json::array();
    for (const auto& device : scheduler_.devices().pool()) {
        const auto state = picture.states.find(device.udid);
        const auto lease = picture.cliLeases.find(device.udid);
        const auto holder = held.find(device.udid);
        // A pool simulator the snapshot doesn't list gets the state `missing`. The three nulls
        // stay in place when nobody holds the simulator, so readers can rely on the keys being
        // there.
        nlohmann::json entry = {
            {"udid", device.udid},
            {"name", device.name},
            {"kind", device.kind},
            {"type", device.type},
            {"state", state != picture.states.end() ? state->second : "missing"},
            {"holder", nullptr},
            {"holder_status", nullptr},
            {"remaining_s", nullptr}};
        if (holder != held.end()) {
            const auto& row = holder->second;
            entry["holder"] = row.agent;
            if (row.state) entry["holder_status"] = text(*row.state);
            // Only a granted turn has time left to show. With a lease end of 940 and now at 1000
            // the difference is -60: the turn is in overtime.
            if (row.state == granted && row.leaseExpiresAt) {
                entry["remaining_s"] = wholeSeconds(*row.leaseExpiresAt - now);
            }
        }
        // A CLI lease only fills what the queue's own row left null, so a queue holder wins when
        // both exist.
        if (entry["holder"].is_null() && lease != picture.cliLeases.end()) {
            entry["holder"] = lease->second;
        }
        if (entry["holder_status"].is_null() && lease != picture.cliLeases.end()) {
            entry["holder_status"] = "cli lease";
        }
        // Only a pool that keeps simulators warm has any: "ready", "parked", …
        if (const auto warm = picture.warm.find(device.udid); warm != picture.warm.end()) {
            entry["warm"] = warm->second;
        }
        deviceMaps.push_back(std::move(entry));
    }

    auto queueMaps = nlohmann::json::array();
    for (const auto& row : RequestTable::inStates(db, {queued})) {
        // The estimate is empty when no pool simulator serves the requested kinds, which shows as
        // null rather than as a wait of zero.
        const auto wait = scheduler_.estimate(db, row, now);
        queueMaps.push_back({
            {"request_id", row.id},
            {"agent", row.agent},
            {"device", row.kinds},
            {"minutes", number(row.minutes)},
            {"position", scheduler_.position(db, row)},
            {"waited_s", wholeSeconds(now - row.created)},
            {"drops_in_s", wholeSeconds(row.expiresAt.value_or(now) - now)},
            {"estimated_wait_s", wait ? nlohmann::json(wholeSeconds(*wait)) : nlohmann::json()},
        });
    }

    const auto& limits = scheduler_.limits();
    nlohmann::json overview = {
        {"cap", limits.cap},
        {"booted", picture.booted},
        {"memory_free_pct", picture.freePct ? nlohmann::json(*picture.freePct) : nlohmann::json()},
        {"memory_floor_pct", limits.minFree},
        {"devices", std::move(deviceMaps)},
        {"queue", std::move(queueMaps)},
        {"incidents", recentIncidents(scheduler_.home())}};
    if (const auto warm = scheduler_.devices().warm()) overview["warm"] = toJSON(*warm);
    return overview;
}

QueueOverview::Records QueueOverview::records(bool runTick) {
    const auto overview = map(runTick);
    // Shadows the text() that map() uses for states. A null value, such as the holder of a free
    // simulator, isn't a string and so becomes an empty optional.
    auto text = [](const nlohmann::json& json, const char* key) -> std::optional<std::string> {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    auto integer = [](const nlohmann::json& json, const char* key) -> std::optional<int64_t> {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_number_integer()) return std::nullopt;
        return found->get<int64_t>();
    };
    Records result;
    result.cap = scheduler_.limits().cap;
    result.booted = integer(overview, "booted").value_or(0);
    for (const auto& device : overview.at("devices")) {
        result.devices.push_back({
            .udid = text(device, "udid").value_or(""),
            .name = text(device, "name").value_or(""),
            .type = text(device, "type").value_or(""),
            .state = text(device, "state").value_or(""),
            .holder = text(device, "holder"),
            .holderStatus = text(device, "holder_status"),
            .remainingSeconds = integer(device, "remaining_s"),
        });
    }
    for (const auto& waiting : overview.at("queue")) {
        Waiting entry;
        entry.agent = text(waiting, "agent").value_or("");
        if (waiting.contains("device") && waiting["device"].is_array()) {
            for (const auto& kind : waiting["device"]) {
                if (kind.is_string()) entry.device.push_back(kind.get<std::string>());
            }
        }
        // map() writes the minutes through number(), so any numeric type is accepted here;
        // integer() would turn a fractional value into nothing.
        const auto minutes = waiting.find("minutes");
        entry.minutes =
            minutes != waiting.end() && minutes->is_number() ? minutes->get<double>() : 0;
        entry.position = integer(waiting, "position").value_or(0);
        entry.waitedSeconds = integer(waiting, "waited_s").value_or(0);
        entry.estimatedWaitSeconds = integer(waiting, "estimated_wait_s");
        result.queue.push_back(std::move(entry));
    }
    return result;
}

// Keys here are the field names, such as holderStatus, where map() writes holder_status.
void to_json(nlohmann::json& json, const QueueOverview::Device& device) {
    json = {{"udid", device.udid},
            {"name", device.name},
            {"type", device.type},
            {"state", device.state}};
    putIfPresent(json, "holder", device.holder);
    putIfPresent(json, "holderStatus", device.holderStatus);
    putIfPresent(json, "remainingSeconds", device.remainingSeconds);
}

void to_json(nlohmann::json& json, const QueueOverview::Waiting& waiting) {
    json = {{"agent", waiting.agent},
            {"device", waiting.device},
            {"minutes", number(waiting.minutes)},
            {"position", waiting.position},
            {"waitedSeconds", waiting.waitedSeconds}};
    putIfPresent(json, "estimatedWaitSeconds", waiting.estimatedWaitSeconds);
}

void to_json(nlohmann::json& json, const QueueOverview::Records& records) {
    json = {{"cap", records.cap},
            {"booted", records.booted},
            {"devices", records.devices},
            {"queue", records.queue}};
}

}  // namespace kettle
