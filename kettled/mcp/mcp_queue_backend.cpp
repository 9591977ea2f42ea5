/*
 * Carries out the tool operations on a real AgentQueue. The factories wrap a queue, either handed
 * in or newly configured, in a backend that owns it and forwards the queue operations to it. Build
 * summaries and pool creation go past that queue, to BuildGate and to the simctl devices.
 */
#include "mcp/mcp_queue_backend.h"

#include "base/process_identity.h"
#include "gate/build_summary.h"
#include "queue/agent_queue.h"
#include "queue/simctl_queue_devices.h"

namespace kettle::MCPServer {

using nlohmann::json;

namespace {

class QueueBackend final : public ToolBackend {
  public:
    explicit QueueBackend(AgentQueue queue) : queue_(std::move(queue)) {}

    json request(const std::string& agent, double minutes, const std::vector<std::string>& device,
                 const std::string& purpose, bool boot) override {
        return queue_.request(agent, minutes, device, purpose, boot);
    }
    json wait(const std::string& requestID, double maxWait, bool boot) override {
        return queue_.wait(requestID, maxWait, boot);
    }
    json check(const std::string& requestID, bool stillNeeded, bool boot) override {
        return queue_.check(requestID, stillNeeded, boot);
    }
    json cancel(const std::string& requestID) override { return queue_.cancel(requestID); }
    json extend(const std::string& leaseID, double minutes) override {
        return queue_.extend(leaseID, minutes);
    }
    json release(const std::string& leaseID, bool keepApps) override {
        return queue_.release(leaseID, keepApps);
    }
    json status(const std::string& leaseID) override { return queue_.status(leaseID); }
    json overview() override { return queue_.overview().map(true); }
    json builds() override { return BuildGate::builds(); }
    json initPool(const std::string& spec, std::optional<int64_t> cap,
                  const std::optional<PoolWarm>& warm) override {
        // Only a missing cap falls back to the queue's limit; a cap of 0 is passed on as given.
        return initPoolWithSimctl(spec, cap.value_or(queue_.scheduler().limits().cap), warm);
    }

  private:
    AgentQueue queue_;
};

}  // namespace

namespace {

/// The agent that started this server holds what it is granted through it.
std::optional<ProcessIdentity> serverParent() {
    // Looked up anew for each configured backend; an empty result is passed on to the queue as it
    // is.
    return ProcessAncestry::parentOf(ProcessAncestry::ownPid());
}

}  // namespace

std::unique_ptr<ToolBackend> makeQueueBackend(AgentQueue queue) {
    return std::make_unique<QueueBackend>(std::move(queue));
}

std::unique_ptr<ToolBackend> makeConfiguredBackend() {
    return std::make_unique<QueueBackend>(AgentQueue::configured(serverParent()));
}

std::unique_ptr<ToolBackend> makeConfiguredBackend(QueueStoreKeeper& keeper) {
    // run() comes here for its tool calls with one keeper, declared before the work pool and so
    // destroyed after it.
    return std::make_unique<QueueBackend>(AgentQueue::configured(keeper.store(), serverParent()));
}

json initPoolWithSimctl(const std::string& spec, int64_t cap, const std::optional<PoolWarm>& warm) {
    // The home is AgentQueue::home() even for a backend over a queue handed to makeQueueBackend();
    // that queue supplies no more than the default cap.
    return SimctlQueueDevices(AgentQueue::home()).initPool(spec, cap, warm);
}

}  // namespace kettle::MCPServer
