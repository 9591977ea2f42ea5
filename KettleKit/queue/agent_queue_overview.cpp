/*
 * Reports the whole pool and the waiting line in one answer. overview joins the pool list, the
 * snapshot of the simulators and the request rows into JSON, after a scheduler step if asked.
 * typedOverview reads that JSON instead of the database, so both forms follow the same rules. The
 * to_json functions turn the typed form back into JSON with other key names and leave absent
 * values out, where overview writes null.
 */
#include "queue/agent_queue.h"
#include "queue/queue_values.h"

namespace kettle {

namespace {

using QueueValues::number;
using QueueValues::wholeSeconds;

// Leaves the key out when there is no value, so a reader has to test for the key, not for null.
template <class Value>
void putIfPresent(nlohmann::json& json, const char* key, const std::optional<Value>& value) {
    if (value) json[key] = *value;
}

}  // namespace

// The step comes first, and the time, snapshot and rows are read after it, so the answer shows
// what it changed.
nlohmann::json AgentQueue::overview(bool runTick) {
    if (runTick) tick();
    const double now = clock();
    const auto picture = snapshot();
    QueueDB db(dbPath);

    // Rows by the simulator they hold. They come in rowid order and a later one overwrites an
    // earlier one, so the newest row wins if two name the same udid. Rows without a udid are
    // passed over.
    std::map<std::string, QueueRow> held;
    for (auto& row :
         db.rows("SELECT * FROM requests WHERE state IN ('allocated', 'granted', 'reclaiming') "
                 "ORDER BY rowid")) {
        if (auto udid = row.s("udid")) held[*udid] = std::move(row);
    }

    auto deviceMaps = nlohmann::json::array();
    for (const auto& device : devices->pool()) {
        const auto state = picture.states.find(device.udid);
        const auto lease = picture.cliLeases.find(device.udid);
        const auto holder = held.find(device.udid);
        // Each device gets the same keys, null until filled in below. A pool device that the
        // snapshot does not know is listed as "missing" rather than dropped.
        nlohmann::json map = {{"udid", device.udid},
                              {"name", device.name},
                              {"kind", device.kind},
                              {"type", device.type},
                              {"state", state != picture.states.end() ? state->second : "missing"},
                              {"holder", nullptr},
                              {"holder_status", nullptr},
                              {"remaining_s", nullptr}};
        if (holder != held.end()) {
            const auto& row = holder->second;
            if (auto agent = row.s("agent")) map["holder"] = *agent;
            if (auto rowState = row.s("state")) map["holder_status"] = *rowState;
            // Only a granted turn has time left to show; an offered or reclaimed simulator keeps
            // null. In overtime the number is negative: an end at 1000 seen at 1060 gives -60.
            const auto end = row.d("lease_expires_at");
            if (row.s("state") == "granted" && end) map["remaining_s"] = wholeSeconds(*end - now);
        }
        // The queue's own row goes before a lease, which only fills what the row left empty.
        // Holder and status are filled separately, so a row without an agent takes its holder from
        // the lease but keeps its own status.
        if (map["holder"].is_null() && lease != picture.cliLeases.end()) {
            map["holder"] = lease->second;
        }
        if (map["holder_status"].is_null() && lease != picture.cliLeases.end()) {
            map["holder_status"] = "cli lease";
        }
        deviceMaps.push_back(std::move(map));
    }

    auto queueMaps = nlohmann::json::array();
    for (const auto& row :
         db.rows("SELECT * FROM requests WHERE state = 'queued' ORDER BY rowid")) {
        // Empty when no estimate can be given, and then written as null below.
        const auto wait = estimate(db, row, now);
        // Missing times count as now. A row created at 1000 that expires at 1090 shows, at 1030,
        // 30 s waited and 60 s until it drops; without those times both are 0.
        queueMaps.push_back({
            {"request_id", row.s("id").value_or("")},
            {"agent", row.s("agent").value_or("")},
            {"device", kinds(row)},
            {"minutes", number(row.d("minutes").value_or(0))},
            {"position", position(db, row)},
            {"waited_s", wholeSeconds(now - row.d("created").value_or(now))},
            {"drops_in_s", wholeSeconds(row.d("expires_at").value_or(now) - now)},
            {"estimated_wait_s", wait ? nlohmann::json(wholeSeconds(*wait)) : nlohmann::json()},
        });
    }

    return {
        {"cap", cap},
        {"booted", picture.booted},
        {"memory_free_pct", picture.freePct ? nlohmann::json(*picture.freePct) : nlohmann::json()},
        {"memory_floor_pct", minFree},
        {"devices", std::move(deviceMaps)},
        {"queue", std::move(queueMaps)}};
}

// Carries over only part of the map: memory figures, a device's kind, request ids and drop times
// are left behind.
AgentQueue::Overview AgentQueue::typedOverview(bool runTick) {
    const auto map = overview(runTick);
    // A null, a missing key and a value of another type all come back empty, so a device without a
    // holder needs no case of its own.
    auto text = [](const nlohmann::json& json, const char* key) -> std::optional<std::string> {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    // Takes whole numbers only; a value stored as 30.0 would come back empty.
    auto integer = [](const nlohmann::json& json, const char* key) -> std::optional<int64_t> {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_number_integer()) return std::nullopt;
        return found->get<int64_t>();
    };
    Overview result;
    result.cap = cap;
    result.booted = integer(map, "booted").value_or(0);
    // at() throws when the key is missing, which cannot happen here because overview sets both
    // lists even when they are empty.
    for (const auto& device : map.at("devices")) {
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
    for (const auto& waiting : map.at("queue")) {
        Overview::Waiting entry;
        entry.agent = text(waiting, "agent").value_or("");
        if (waiting.contains("device") && waiting["device"].is_array()) {
            for (const auto& kind : waiting["device"]) {
                if (kind.is_string()) entry.device.push_back(kind.get<std::string>());
            }
        }
        const auto minutes = waiting.find("minutes");
        // Unlike the other numbers, minutes may be a fraction, so 15 and 7.5 are both accepted.
        entry.minutes =
            minutes != waiting.end() && minutes->is_number() ? minutes->get<double>() : 0;
        entry.position = integer(waiting, "position").value_or(0);
        entry.waitedSeconds = integer(waiting, "waited_s").value_or(0);
        entry.estimatedWaitSeconds = integer(waiting, "estimated_wait_s");
        result.queue.push_back(std::move(entry));
    }
    return result;
}

// The JSON library finds these functions by name through the type's namespace, so they must stay
// in kettle under this name.
void to_json(nlohmann::json& json, const AgentQueue::Overview::Device& device) {
    json = {{"udid", device.udid},
            {"name", device.name},
            {"type", device.type},
            {"state", device.state}};
    // Comes after the assignment above, which replaces the whole value and would wipe keys added
    // earlier.
    putIfPresent(json, "holder", device.holder);
    putIfPresent(json, "holderStatus", device.holderStatus);
    putIfPresent(json, "remainingSeconds", device.remainingSeconds);
}

void to_json(nlohmann::json& json, const AgentQueue::Overview::Waiting& waiting) {
    json = {{"agent", waiting.agent},
            {"device", waiting.device},
            {"minutes", number(waiting.minutes)},
            {"position", waiting.position},
            {"waitedSeconds", waiting.waitedSeconds}};
    // Left out when no estimate was possible, so that it is not mistaken for a wait of 0.
    putIfPresent(json, "estimatedWaitSeconds", waiting.estimatedWaitSeconds);
}

// The two lists are converted entry by entry through the functions above.
void to_json(nlohmann::json& json, const AgentQueue::Overview& overview) {
    json = {{"cap", overview.cap},
            {"booted", overview.booted},
            {"devices", overview.devices},
            {"queue", overview.queue}};
}

}  // namespace kettle
