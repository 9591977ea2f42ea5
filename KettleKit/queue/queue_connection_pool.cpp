#include "queue/queue_connection_pool.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace kettle {

QueueConnectionPool::Loan::Loan(std::shared_ptr<QueueConnectionPool> pool,
                                std::unique_ptr<QueueDB> db, FileIdentity file)
    : pool_(std::move(pool)), db_(std::move(db)), file_(file) {}

QueueConnectionPool::Loan::~Loan() {
    if (pool_ && db_) pool_->giveBack(std::move(db_), file_);
}

std::shared_ptr<QueueConnectionPool> QueueConnectionPool::make(std::string path) {
    return std::shared_ptr<QueueConnectionPool>(new QueueConnectionPool(std::move(path)));
}

std::optional<QueueConnectionPool::FileIdentity> QueueConnectionPool::currentFile() const {
    struct stat status {};
    if (::stat(path_.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{.device = status.st_dev, .inode = status.st_ino};
}

QueueConnectionPool::Loan QueueConnectionPool::lend() {
    const auto file = currentFile();
    {
        const std::lock_guard lock(mutex_);
        std::erase_if(idle_, [&](const Idle& idle) { return !file || !(idle.file == *file); });
        if (!idle_.empty()) {
            auto idle = std::move(idle_.back());
            idle_.pop_back();
            return Loan(shared_from_this(), std::move(idle.db), idle.file);
        }
    }
    auto db = std::make_unique<QueueDB>(path_);
    // Opening creates the file when it is missing, so it is asked for again.
    return Loan(shared_from_this(), std::move(db), currentFile().value_or(FileIdentity{}));
}

void QueueConnectionPool::giveBack(std::unique_ptr<QueueDB> db, FileIdentity file) noexcept {
    // A connection left inside a transaction would hold its lock for as long as it sits idle;
    // it is closed instead, which rolls the transaction back.
    if (sqlite3_get_autocommit(db->handle) == 0) return;
    try {
        const std::lock_guard lock(mutex_);
        idle_.push_back({std::move(db), file});
    } catch (...) {
        // Out of memory: the connection is closed instead of kept.
    }
}

}  // namespace kettle
