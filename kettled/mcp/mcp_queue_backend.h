#pragma once
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp/mcp_tool_backend.h"
#include "queue/agent_queue.h"
#include "queue/queue_store_keeper.h"

namespace kettle::MCPServer {

/// The backend of every real tool call: the queue built from the configuration as it is now
/// (`AgentQueue::configured()`), the simctl pool devices and the build gate. Throws when the
/// queue cannot be built.
std::unique_ptr<ToolBackend> makeConfiguredBackend();

/// The same over the store `keeper` holds for the server's life.
std::unique_ptr<ToolBackend> makeConfiguredBackend(QueueStoreKeeper& keeper);

/// The backend over `queue`, for a caller that built the queue itself.
std::unique_ptr<ToolBackend> makeQueueBackend(AgentQueue queue);

/// Creates or adopts the pool through simctl: one map per device ("udid", "name", "created").
nlohmann::json initPoolWithSimctl(const std::string& spec, int64_t cap,
                                  const std::optional<PoolWarm>& warm = std::nullopt);

}  // namespace kettle::MCPServer
