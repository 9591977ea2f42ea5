#include "queue/simulator_hold.h"

#include "queue/queue_store.h"
#include "queue/request_table.h"
#include "queue/simctl_queue_devices.h"
#include "queue/udid.h"

namespace kettle {

namespace {

std::string textMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<ProcessIdentity> holderIn(const nlohmann::json& lease) {
    const auto holder = lease.find("holder");
    if (holder == lease.end() || !holder->is_object()) return std::nullopt;
    const auto pid = holder->find("pid");
    const auto started = holder->find("started");
    if (pid == holder->end() || !pid->is_number_integer() || started == holder->end() ||
        !started->is_number())
        return std::nullopt;
    const auto value = pid->get<int64_t>();
    if (value <= 1 || value > INT32_MAX) return std::nullopt;
    return ProcessIdentity{static_cast<int32_t>(value), started->get<double>()};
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
        return std::nullopt;
    }
}

}  // namespace

std::optional<SimulatorHold> holdOn(const std::filesystem::path& home, const PoolDevice& device) {
    if (!isUDID(device.udid)) return std::nullopt;
    const auto lease = SimctlQueueDevices(home).readLease(device.udid);
    std::error_code error;
    if (!lease && !std::filesystem::exists(home / "leases" / device.udid, error)) {
        return std::nullopt;
    }
    SimulatorHold hold{device, "unknown", false, std::nullopt, std::nullopt};
    if (!lease) return hold;
    const auto owner = textMember(*lease, "owner");
    hold.byQueue = owner.starts_with(SimctlQueueDevices::ownerPrefix);
    if (hold.byQueue) {
        if (owner.size() > SimctlQueueDevices::ownerPrefix.size())
            hold.agent = owner.substr(SimctlQueueDevices::ownerPrefix.size());
        hold.holder = holderIn(*lease);
        hold.until = turnEnd(home, textMember(*lease, "request_id"));
    } else if (!owner.empty()) {
        hold.agent = owner;
    }
    return hold;
}

}  // namespace kettle
