#include "queue/agent_queue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

#include "base/time_format.h"
#include "queue/queue_home.h"
#include "queue/simctl_queue_devices.h"
#include "settings/config.h"
#include "settings/paths.h"

namespace kettle {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS requests (
    id TEXT PRIMARY KEY,
    agent TEXT NOT NULL,
    kinds TEXT NOT NULL,
    purpose TEXT,
    minutes REAL NOT NULL,
    state TEXT NOT NULL,
    created REAL NOT NULL,
    last_seen REAL NOT NULL,
    expires_at REAL,
    udid TEXT,
    allocated_at REAL,
    granted_at REAL,
    lease_expires_at REAL,
    reclaim_started REAL,
    ended_at REAL,
    ended_reason TEXT,
    next_agent TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS one_holder_per_device ON requests(udid)
    WHERE state IN ('allocated', 'granted', 'reclaiming');
CREATE UNIQUE INDEX IF NOT EXISTS one_simulator_per_agent ON requests(agent)
    WHERE state IN ('queued', 'allocated', 'granted', 'reclaiming');
CREATE TABLE IF NOT EXISTS snapshot (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    taken_at REAL,
    body TEXT
);
)sql";

double wallClockNow() {
    return secondsSince1970(Clock::now());
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

AgentQueue::AgentQueue(std::string path, std::shared_ptr<QueueDevices> deviceSide,
                       ClockFunction queueClock, int64_t bootedCap, int64_t freeFloor)
    : dbPath(std::move(path)),
      devices(std::move(deviceSide)),
      clock(queueClock ? std::move(queueClock) : ClockFunction(wallClockNow)),
      cap(bootedCap),
      minFree(freeFloor),
      wallClock(wallClockNow),
      sleep([](double seconds) {
          std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      }) {
    const auto directory = std::filesystem::path(dbPath).parent_path();
    if (!directory.empty()) std::filesystem::create_directories(directory);
    QueueDB db(dbPath);
    db.execute(kSchema);
}

AgentQueue AgentQueue::configured() {
    const auto config = Config::load(Paths::config());
    const auto queueHomeDir = home();
    return AgentQueue((queueHomeDir / "queue.db").string(),
                      std::make_shared<SimctlQueueDevices>(queueHomeDir), nullptr, config.queueCap,
                      config.memoryFloorPercent);
}

std::filesystem::path AgentQueue::home() {
    return queueHome();
}

QueueSnapshot AgentQueue::snapshot() {
    const double now = clock();
    {
        QueueDB db(dbPath);
        const auto rows = db.rows("SELECT taken_at, body FROM snapshot WHERE id = 1");
        if (!rows.empty()) {
            const auto takenAt = rows.front().d("taken_at");
            const auto body = rows.front().s("body");
            if (takenAt && now - *takenAt < snapshotTTL && body) {
                const auto json = nlohmann::json::parse(*body, nullptr, false);
                try {
                    if (!json.is_discarded()) return json.get<QueueSnapshot>();
                } catch (const nlohmann::json::exception&) {
                    // An undecodable picture is simply taken again.
                }
            }
        }
    }
    const auto fresh = devices->snapshot();
    const auto body =
        nlohmann::json(fresh).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    QueueDB db(dbPath);
    db.rows("INSERT OR REPLACE INTO snapshot (id, taken_at, body) VALUES (1, ?, ?)", {now, body});
    return fresh;
}

void AgentQueue::clearSnapshotCache() noexcept {
    try {
        QueueDB db(dbPath);
        db.rows("DELETE FROM snapshot");
    } catch (...) {
        // The cache then simply ages out.
    }
}

std::vector<std::string> AgentQueue::kinds(const QueueRow& row) {
    const auto text = row.s("kinds");
    if (!text) return {};
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_array()) return {};
    std::vector<std::string> result;
    for (const auto& item : json) {
        if (!item.is_string()) return {};
        result.push_back(item.get<std::string>());
    }
    return result;
}

bool AgentQueue::serves(const PoolDevice& device, const std::vector<std::string>& kinds) {
    const auto kind = lower(device.kind);
    const auto type = lower(device.type);
    return std::any_of(kinds.begin(), kinds.end(), [&](const std::string& wanted) {
        const auto name = lower(wanted);
        return name == kind || name == type;
    });
}

std::pair<int64_t, int64_t> AgentQueue::recommend(std::optional<double> estimate) {
    int64_t checkAfter = 10;
    if (estimate) {
        const double half = std::clamp(*estimate / 2, 10.0, 120.0);
        checkAfter = std::isnan(half) ? 10 : static_cast<int64_t>(half);
    }
    return {checkAfter, checkAfter + std::max<int64_t>(checkAfter, 30)};
}

std::string AgentQueue::fmt(std::optional<double> value) {
    if (!value) return "?";
    if (std::isfinite(*value) && *value == std::trunc(*value) && std::fabs(*value) < 1e18) {
        return std::to_string(static_cast<int64_t>(*value));
    }
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, *value);
    return std::string(text, result.ptr);
}

}  // namespace kettle
