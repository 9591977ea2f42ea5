#pragma once
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "queue/queue_db.h"

namespace kettle {

/// Open connections to one queue database, each lent to one operation at a time. A process
/// opens only as many as it runs operations at once (one for a shell command, a few for the MCP
/// server's workers) instead of one per step: every close of the last connection checkpoints
/// the write-ahead log with fsyncs of its own, and every open reads the log again.
class QueueConnectionPool : public std::enable_shared_from_this<QueueConnectionPool> {
  public:
    /// Which file a connection opened, to tell when the path names another one.
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };

    /// A connection on loan; it goes back to the pool when the loan ends.
    class Loan {
      public:
        Loan(std::shared_ptr<QueueConnectionPool> pool, std::unique_ptr<QueueDB> db,
             FileIdentity file);
        ~Loan();
        Loan(Loan&&) noexcept = default;
        Loan& operator=(Loan&&) = delete;
        Loan(const Loan&) = delete;
        Loan& operator=(const Loan&) = delete;

        QueueDB& operator*() const { return *db_; }
        QueueDB* operator->() const { return db_.get(); }

      private:
        std::shared_ptr<QueueConnectionPool> pool_;
        std::unique_ptr<QueueDB> db_;
        FileIdentity file_;
    };

    static std::shared_ptr<QueueConnectionPool> make(std::string path);

    /// An idle connection, or a new one. Idle connections to a file that has since been
    /// removed or replaced are closed, so nothing is written to a database nobody reads.
    /// Throws UserError when a new one cannot be opened.
    Loan lend();

    const std::string& path() const { return path_; }

    /// The file the path names now; nothing when there is none.
    std::optional<FileIdentity> currentFile() const;

  private:
    struct Idle {
        std::unique_ptr<QueueDB> db;
        FileIdentity file;
    };

    explicit QueueConnectionPool(std::string path) : path_(std::move(path)) {}
    void giveBack(std::unique_ptr<QueueDB> db, FileIdentity file) noexcept;

    std::string path_;
    std::mutex mutex_;
    std::vector<Idle> idle_;
};

}  // namespace kettle
