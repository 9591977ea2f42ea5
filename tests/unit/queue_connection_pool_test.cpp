/*
 * Checks how database connections are lent, given back and replaced. A loan returns its connection
 * when it goes out of scope, so the inner blocks in these tests decide when that happens.
 * Connections are told apart by address alone, and the kept pointers are not dereferenced.
 */
#include "queue/queue_connection_pool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "queue/queue_store_keeper.h"
#include "queue_fakes.h"

namespace kettle::testing {
namespace {

class QueueConnectionPoolTest : public QueueTest {
  protected:
    // Declared before the pool, which is made from it.
    std::string path = (home.path() / "pool.db").string();
    std::shared_ptr<QueueConnectionPool> pool = QueueConnectionPool::make(path);
};

TEST_F(QueueConnectionPoolTest, AConnectionIsLentAgainOnceGivenBackAndNeverToTwoAtOnce) {
    const QueueDB* first = nullptr;
    {
        auto loan = pool->lend();
        first = &*loan;
        auto second = pool->lend();
        EXPECT_NE(&*second, first);
    }
    // Locals end in reverse order, so the first connection was given back last, and it is the one
    // lent next.
    EXPECT_EQ(&*pool->lend(), first);
}

TEST_F(QueueConnectionPoolTest, AReplacedDatabaseIsOpenedAfreshInsteadOfWrittenThroughTheOldFile) {
    pool->lend()->execute("CREATE TABLE marks (n INTEGER)");
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    QueueDB(path).execute("CREATE TABLE marks (n INTEGER)");

    // A removed file lives on for whoever has it open, so a connection kept from before would
    // write the row where no new reader finds it.
    pool->lend()->rows("INSERT INTO marks VALUES (7)");
    EXPECT_EQ(QueueDB(path).rows("SELECT n FROM marks").size(), 1u);
}

TEST_F(QueueConnectionPoolTest, AConnectionGivenBackInsideATransactionIsClosedAndFreesTheLock) {
    pool->lend()->execute("CREATE TABLE marks (n INTEGER)");
    {
        auto loan = pool->lend();
        loan->rows("BEGIN IMMEDIATE");
        loan->rows("INSERT INTO marks VALUES (1)");
    }
    // Kept idle, it would hold the write lock and this would wait out the busy time-out.
    QueueDB other(path);
    // With no waiting, a lock still held makes the transaction below fail at once.
    sqlite3_busy_timeout(other.handle, 0);
    EXPECT_NO_THROW(other.transaction([&] { other.rows("INSERT INTO marks VALUES (2)"); }));
    // Only the 2 is there: closing the connection rolled the uncommitted 1 back.
    EXPECT_EQ(other.rows("SELECT n FROM marks").size(), 1u);
}

TEST_F(QueueConnectionPoolTest, AKeeperKeepsOneStoreAndMakesItAgainWhenTheDatabaseIsGone) {
    const auto harbor = home.path() / "kept-queue";
    QueueStoreKeeper keeper(harbor);
    EXPECT_FALSE(std::filesystem::exists(harbor / "queue.db"));  // nothing until asked

    const QueueDB* first = nullptr;
    {
        auto loan = keeper.store().connect();
        first = &*loan;
    }
    // The same store, so the connection given back serves the next call.
    EXPECT_EQ(&*keeper.store().connect(), first);

    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(harbor / (std::string("queue.db") + suffix));
    }
    // A new file with the schema: the requests table is there again.
    EXPECT_NO_THROW(keeper.store().connect()->rows("SELECT COUNT(*) FROM requests"));
}

}  // namespace
}  // namespace kettle::testing
