#pragma once
#include <filesystem>
#include <mutex>
#include <optional>

#include "queue/queue_store.h"

namespace kettle {

/// The queue store a long-lived process (an MCP server, the daemon) keeps for its whole life, so
/// that its connections and the schema are set up once, not at every call. The store is made at
/// first use (a server that is never asked for the queue creates nothing), and made again when
/// queue.db has been removed or replaced since, so that the new file gets the schema. Any thread
/// may ask.
class QueueStoreKeeper {
  public:
    explicit QueueStoreKeeper(std::filesystem::path home) : home_(std::move(home)) {}

    /// Throws UserError as `QueueStore::create` does.
    QueueStore store();

  private:
    std::filesystem::path home_;
    std::mutex mutex_;
    std::optional<QueueStore> store_;
};

}  // namespace kettle
