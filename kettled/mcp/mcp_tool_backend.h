#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "queue/pool_warm.h"

namespace kettle::MCPServer {

/// The operations the ten tools map onto, one each: the queue's (request, wait, check, cancel,
/// extend, release, status, overview), the pool's creation and the build gate's summary. The
/// real one is a freshly configured queue; tests give a fake. Every operation returns the map
/// the agent sees and may throw.
class ToolBackend {
  public:
    virtual ~ToolBackend() = default;

    virtual nlohmann::json request(const std::string& agent, double minutes,
                                   const std::vector<std::string>& device,
                                   const std::string& purpose, bool boot) = 0;
    virtual nlohmann::json wait(const std::string& requestID, double maxWait, bool boot) = 0;
    virtual nlohmann::json check(const std::string& requestID, bool stillNeeded, bool boot) = 0;
    virtual nlohmann::json cancel(const std::string& requestID) = 0;
    virtual nlohmann::json extend(const std::string& leaseID, double minutes) = 0;
    virtual nlohmann::json release(const std::string& leaseID, bool keepApps) = 0;
    virtual nlohmann::json status(const std::string& leaseID) = 0;
    /// The queue's overview after one scheduler step, without the builds.
    virtual nlohmann::json overview() = 0;
    /// The build gate's summary map.
    virtual nlohmann::json builds() = 0;
    /// Creates or adopts the pool from `spec` with `cap`, else the queue's, keeping `warm`
    /// simulators booted between turns when given; one map per pool device.
    virtual nlohmann::json initPool(const std::string& spec, std::optional<int64_t> cap,
                                    const std::optional<PoolWarm>& warm) = 0;
};

/// Makes the backend for one call; a failure here fails the call, whatever the tool.
using BackendFactory = std::function<std::unique_ptr<ToolBackend>()>;

/// One tool call: makes a backend, reads the arguments the tool takes and runs its operation.
/// Throws "unknown tool ‹name›" for a name not in the tool list.
nlohmann::json call(const BackendFactory& makeBackend, const std::string& name,
                    const nlohmann::json& arguments);

}  // namespace kettle::MCPServer
