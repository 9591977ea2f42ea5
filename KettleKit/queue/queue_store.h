#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "queue/queue_snapshot.h"

namespace kettle {

/// Where the queue's bookkeeping lives: one SQLite database, opened afresh by every operation
/// (see QueueDB), with the `requests` table, the cached simulator picture and the
/// record of the simulators the queue booted (`boots`, added later: an older database gets it
/// when it is next opened).
class QueueStore {
  public:
    /// The store `queue.db` in the queue's home `home`, created with its schema when missing.
    /// Throws QueueError (database, or a folder that cannot be created).
    static QueueStore create(const std::filesystem::path& home);
    /// The same for a database at any path; the directory holding it is created when missing.
    static QueueStore createAt(const std::filesystem::path& dbPath);

    const std::string& dbPath() const { return dbPath_; }

    /// The picture cached at most `lifetime` seconds before `now`, when one decodes.
    std::optional<QueueSnapshot> cachedSnapshot(double now, double lifetime) const;
    void saveSnapshot(const QueueSnapshot& snapshot, double takenAt) const;
    /// Forgets the picture after a simulator changed state, so that the next reader takes a
    /// fresh one. Never throws: at worst the cache ages out.
    void clearSnapshot() const noexcept;

  private:
    explicit QueueStore(std::string dbPath) : dbPath_(std::move(dbPath)) {}
    std::string dbPath_;
};

}  // namespace kettle
