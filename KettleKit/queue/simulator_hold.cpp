/*
 * Combines two sources into one answer: the lease on disk, which names the owner, the holder's
 * process and the request, and the queue's database, which tells when that request's turn ends.
 * The lease is read first because its request ID is the key for the database lookup. Details that
 * are missing or malformed leave their own field empty, and the rest of the hold still stands.
 */
#include "queue/simulator_hold.h"

#include "base/json_decode.h"
#include "queue/queue_store.h"
#include "queue/request_table.h"
#include "queue/simctl_queue_devices.h"
#include "queue/udid.h"

namespace kettle {

namespace {

/// The lease's text under `key`; empty when it is missing or no text.
std::string textIn(const nlohmann::json& lease, const char* key) {
    try {
        const auto* value = JSONDecode::optional(lease, key);
        return value ? JSONDecode::text(*value) : std::string();
    } catch (const JSONDecode::Failure&) {
        return {};
    }
}

/// The agent's process the lease names; never the first process, which every process
/// descends from.
std::optional<ProcessIdentity> holderIn(const nlohmann::json& lease) {
    try {
        const auto* holder = JSONDecode::optional(lease, "holder");
        if (!holder) return std::nullopt;
        const auto pid = JSONDecode::integer<int32_t>(JSONDecode::required(*holder, "pid"));
        if (pid <= 1) return std::nullopt;
        return ProcessIdentity{pid, JSONDecode::real(JSONDecode::required(*holder, "started"))};
    } catch (const JSONDecode::Failure&) {
        return std::nullopt;
    }
}

/// The end of the turn `requestID`, read without creating the database or its schema.
std::optional<double> turnEnd(const std::filesystem::path& home, const std::string& requestID) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(home / "queue.db", error)) return std::nullopt;
    try {
        const auto store = QueueStore::create(home);
        auto connection = store.connect();
        return RequestTable::get(*connection, requestID).leaseExpiresAt;
    } catch (const std::exception&) {
        // Whatever the store or the lookup throws costs only the end time; the caller still
        // reports the hold.
        return std::nullopt;
    }
}

}  // namespace

std::optional<SimulatorHold> holdOn(const std::filesystem::path& home, const PoolDevice& device) {
    if (!isUDID(device.udid)) return std::nullopt;
    const auto lease = SimctlQueueDevices(home).readLease(device.udid);
    std::error_code error;
    // A lease path that exists but yields no JSON object still counts as a hold, reported with the
    // agent "unknown" and byQueue false. The error_code overload returns false instead of throwing
    // when the check itself fails.
    if (!lease && !std::filesystem::exists(home / "leases" / device.udid, error)) {
        return std::nullopt;
    }
    SimulatorHold hold{device, "unknown", false, std::nullopt, std::nullopt};
    if (!lease) return hold;
    const auto owner = textIn(*lease, "owner");
    hold.byQueue = owner.starts_with(SimctlQueueDevices::ownerPrefix);
    if (hold.byQueue) {
        // An owner of "mcp:builder" gives the agent "builder"; a bare "mcp:" leaves it "unknown".
        if (owner.size() > SimctlQueueDevices::ownerPrefix.size())
            hold.agent = owner.substr(SimctlQueueDevices::ownerPrefix.size());
        hold.holder = holderIn(*lease);
        hold.until = turnEnd(home, textIn(*lease, "request_id"));
    } else if (!owner.empty()) {
        hold.agent = owner;
    }
    return hold;
}

}  // namespace kettle
