#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kettle {

class QueueScheduler;

/// The whole queue at a glance, for people (`kettled queue`), the MCP tool `queue_status`
/// and the menu: every pool simulator with its holder, and every waiting request.
class QueueOverview {
  public:
    /// The overview as typed records (JSON keys are the field names).
    struct Device {
        std::string udid, name, type, state;
        std::optional<std::string> holder, holderStatus;
        std::optional<int64_t> remainingSeconds;
        bool operator==(const Device&) const = default;
    };
    struct Waiting {
        std::string agent;
        std::vector<std::string> device;
        double minutes = 0;
        int64_t position = 0;
        int64_t waitedSeconds = 0;
        std::optional<int64_t> estimatedWaitSeconds;
        bool operator==(const Waiting&) const = default;
    };
    struct Records {
        int64_t cap = 0;
        int64_t booted = 0;
        std::vector<Device> devices;
        std::vector<Waiting> queue;
        bool operator==(const Records&) const = default;
    };

    explicit QueueOverview(QueueScheduler& scheduler) : scheduler_(scheduler) {}

    /// The overview map; with `runTick`, after one scheduler step.
    nlohmann::json map(bool runTick);
    Records records(bool runTick);

  private:
    QueueScheduler& scheduler_;
};

void to_json(nlohmann::json& json, const QueueOverview::Device& device);
void to_json(nlohmann::json& json, const QueueOverview::Waiting& waiting);
void to_json(nlohmann::json& json, const QueueOverview::Records& records);

}  // namespace kettle
