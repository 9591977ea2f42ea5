/*
 * Keeps a bounded JSON history of simulator incidents and hands each one to the turns it affected.
 * `record` appends and `deliver` marks; both reload the file under the lock before editing, so
 * that changes made by other processes are not overwritten.
 */
#include "sim/incident_log.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/file_lock.h"
#include "base/json_file.h"
#include "base/regular_file.h"

namespace kettle::IncidentLog {

namespace {

// Separate from the data file because saving replaces that file, and a lock on the replaced one
// would no longer keep others out.
std::filesystem::path lockFile(const std::filesystem::path& home) {
    return home / "incidents.json.lock";
}

std::error_code save(const std::filesystem::path& home, const std::vector<SimIncident>& kept) {
    auto json = nlohmann::json::array();
    for (const auto& incident : kept) json.push_back(toJSON(incident));
    try {
        return JSONFile::write(json, file(home));
    } catch (const nlohmann::json::exception&) {
        // A name that is not UTF-8; the file keeps what it had.
        return std::make_error_code(std::errc::illegal_byte_sequence);
    }
}

// An incident that names a request matches that request alone, whatever the simulator or time.
// Otherwise the simulator must match and the time lie within the turn, both ends included.
bool hits(const SimIncident& incident, const Turn& turn) {
    if (std::find(incident.deliveredTo.begin(), incident.deliveredTo.end(), turn.requestID) !=
        incident.deliveredTo.end()) {
        return false;
    }
    if (incident.requestID) return *incident.requestID == turn.requestID;
    return incident.udid == turn.udid && incident.at >= turn.from &&
           (!turn.until || incident.at <= *turn.until);
}

bool anyHits(const std::vector<SimIncident>& incidents, const Turn& turn) {
    return std::any_of(incidents.begin(), incidents.end(),
                       [&](const SimIncident& incident) { return hits(incident, turn); });
}

}  // namespace

std::filesystem::path file(const std::filesystem::path& home) {
    return home / "incidents.json";
}

std::vector<SimIncident> load(const std::filesystem::path& home) {
    const auto bytes = readRegularFile(file(home), FollowLinks::no, maxFileBytes);
    if (!bytes) return {};
    // Parsing without exceptions turns malformed text into a discarded value, read as no
    // incidents.
    const auto json = nlohmann::json::parse(*bytes, nullptr, false);
    if (json.is_discarded() || !json.is_array()) return {};
    std::vector<SimIncident> incidents;
    // With 203 entries the first 3, the oldest, are skipped before decoding.
    const size_t skip = json.size() > maxKept ? json.size() - maxKept : 0;
    for (size_t i = skip; i < json.size(); ++i) {
        if (auto incident = incidentFromJSON(json[i])) incidents.push_back(std::move(*incident));
    }
    return incidents;
}

std::error_code record(const std::filesystem::path& home,
                       const std::vector<SimIncident>& incidents) {
    // Nothing to add counts as success, even without a home directory.
    if (incidents.empty()) return {};
    std::error_code error;
    if (!std::filesystem::is_directory(home, error)) {
        return error ? error : std::make_error_code(std::errc::no_such_file_or_directory);
    }
    const auto lock = FileLock::onFile(lockFile(home));
    if (!lock.held()) return std::make_error_code(std::errc::no_lock_available);
    auto kept = load(home);
    kept.insert(kept.end(), incidents.begin(), incidents.end());
    if (kept.size() > maxKept) kept.erase(kept.begin(), kept.end() - maxKept);
    return save(home, kept);
}

std::vector<SimIncident> deliver(const std::filesystem::path& home, const Turn& turn) {
    // Most calls find nothing: they read the file and take no lock.
    if (!anyHits(load(home), turn)) return {};
    const auto lock = FileLock::onFile(lockFile(home));
    if (!lock.held()) return {};
    // Another process may have marked or added incidents since the unlocked look, so that result
    // is not reused.
    auto kept = load(home);
    std::vector<SimIncident> handed;
    for (auto& incident : kept) {
        if (!hits(incident, turn)) continue;
        auto& delivered = incident.deliveredTo;
        delivered.push_back(turn.requestID);
        // Only the latest deliveries are remembered; the oldest request ids go first.
        if (delivered.size() > SimIncident::maxDeliveries) {
            delivered.erase(delivered.begin(), delivered.end() - SimIncident::maxDeliveries);
        }
        handed.push_back(incident);
    }
    // `save` gives a true value on failure. Returning nothing then leaves the incidents unmarked
    // on disk, free to be delivered by a later call.
    if (handed.empty() || save(home, kept)) return {};
    return handed;
}

}  // namespace kettle::IncidentLog
