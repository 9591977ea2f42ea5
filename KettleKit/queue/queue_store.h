#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "queue/queue_connection_pool.h"
#include "queue/queue_snapshot.h"

namespace kettle {

/// Where the queue's bookkeeping lives: one SQLite database with the `requests` table, the cached
/// simulator picture and the record of the simulators the queue booted (`boots`, added later: an
/// older database gets it when it is next opened). Copies share their connections, each lent to
/// one operation at a time (see QueueConnectionPool).
class QueueStore {
  public:
    /// The store `queue.db` in the queue's home `home`, created with its schema when missing.
    /// Throws UserError (database, or a folder that cannot be created).
    static QueueStore create(const std::filesystem::path& home);
    /// The same for a database at any path; the directory holding it is created when missing.
    static QueueStore createAt(const std::filesystem::path& dbPath);

    const std::string& dbPath() const { return connections_->path(); }

    /// Whether `dbPath()` still names the file this store gave its schema: false once it has
    /// been removed or replaced, when the store must be made again.
    bool stillInPlace() const { return schemaFile_ && connections_->currentFile() == schemaFile_; }

    /// A connection for one operation. Throws UserError when none can be opened.
    QueueConnectionPool::Loan connect() const { return connections_->lend(); }
    /// Runs `body(db)` in one transaction (see QueueDB::transaction) on a borrowed connection.
    template <class Body>
    auto transaction(Body&& body) const {
        auto connection = connect();
        return connection->transaction([&] { return body(*connection); });
    }

    /// The picture cached at most `lifetime` seconds before `now`, when one decodes.
    std::optional<QueueSnapshot> cachedSnapshot(double now, double lifetime) const;
    /// Saves the picture in the caller's transaction.
    static void saveSnapshot(QueueDB& db, const QueueSnapshot& snapshot, double takenAt);
    /// Forgets the picture after a simulator changed state, so that the next reader takes a
    /// fresh one, in the caller's transaction.
    static void clearSnapshot(QueueDB& db);
    /// The same on its own. Never throws: at worst the cache ages out.
    void clearSnapshot() const noexcept;

  private:
    explicit QueueStore(std::string dbPath)
        : connections_(QueueConnectionPool::make(std::move(dbPath))) {}
    std::shared_ptr<QueueConnectionPool> connections_;
    std::optional<QueueConnectionPool::FileIdentity> schemaFile_;
};

}  // namespace kettle
