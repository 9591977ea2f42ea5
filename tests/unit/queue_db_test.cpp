/*
 * Checks the queue database from its first creation to the rules its indexes enforce. Constructing
 * an AgentQueue creates the directory and the schema, or adds what an older database lacks, while
 * a bare QueueDB only opens the path and runs SQL. Many tests therefore construct the queue first
 * and then look at the same file through a QueueDB of their own. Failures of SQLite arrive as
 * UserError.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "queue/agent_queue.h"
#include "queue_fakes.h"

namespace kettle::testing {
namespace {

class QueueDBTest : public QueueTest {};

TEST_F(QueueDBTest, ConstructionCreatesTheHomeAndSchemaOnceAndKeepsData) {
    const auto path = home.path() / "fresh" / "nested" / "queue.db";
    AgentQueue first(path.string(), fake, nullptr, 8, 20);
    ASSERT_TRUE(std::filesystem::exists(path));
    {
        QueueDB db(path.string());
        // A marker row: it has to survive the second construction below, which would lose it if
        // the setup recreated the tables.
        db.rows("INSERT INTO snapshot (id, taken_at, body) VALUES (1, 5, '{}')");
        const auto objects = db.rows("SELECT name FROM sqlite_master ORDER BY name");
        std::vector<std::string> names;
        for (const auto& object : objects) names.push_back(object.s("name").value_or(""));
        // SQLite makes the sqlite_autoindex_ entries itself, for primary keys that are not the
        // integer row id. The two named indexes carry the rules of one live request per agent and
        // one live holder per device.
        EXPECT_EQ(names,
                  (std::vector<std::string>{
                      "boots", "one_holder_per_device", "one_simulator_per_agent", "requests",
                      "snapshot", "sqlite_autoindex_boots_1", "sqlite_autoindex_requests_1"}));
        EXPECT_EQ(db.rows("PRAGMA journal_mode").front().s("journal_mode"), "wal");
    }
    AgentQueue second(path.string(), fake, nullptr, 8, 20);
    QueueDB db(path.string());
    EXPECT_EQ(db.rows("SELECT COUNT(*) AS n FROM snapshot").front().d("n"), 1);
}

TEST_F(QueueDBTest, ADatabaseFromBeforeTheBootRecordOpensAndGainsIt) {
    const auto path = home.path() / "old" / "queue.db";
    std::filesystem::create_directories(path.parent_path());
    {
        QueueDB db(path.string());
        // Has neither the boots table nor the unique indexes, and holds one finished request that
        // must stay readable.
        db.execute(
            "CREATE TABLE requests (id TEXT PRIMARY KEY, agent TEXT NOT NULL, kinds TEXT NOT "
            "NULL, purpose TEXT, minutes REAL NOT NULL, state TEXT NOT NULL, created REAL NOT "
            "NULL, last_seen REAL NOT NULL, expires_at REAL, udid TEXT, allocated_at REAL, "
            "granted_at REAL, lease_expires_at REAL, reclaim_started REAL, ended_at REAL, "
            "ended_reason TEXT, next_agent TEXT);"
            "CREATE TABLE snapshot (id INTEGER PRIMARY KEY CHECK (id = 1), taken_at REAL, body "
            "TEXT);"
            "INSERT INTO requests (id, agent, kinds, minutes, state, created, last_seen) VALUES "
            "('req_old', 'old', '[\"iphone\"]', 5, 'released', 1, 1);");
    }
    fake->add(1);
    AgentQueue reopened(path.string(), fake, nullptr, 8, 20);
    EXPECT_EQ(reopened.status("req_old").at("status"), "released");
    EXPECT_EQ(reopened.request("new", 5, {"iphone"}, "", true).at("status"), "granted");
    QueueDB db(path.string());
    // The query would throw if opening had not added the table. The one row comes from the grant
    // just made, as the old request left none.
    EXPECT_EQ(db.rows("SELECT request_id FROM boots").size(), 1u);
}

TEST_F(QueueDBTest, ManyConnectionsSettingUpAFreshDatabaseAtOnceAllSucceed) {
    // Each round needs a new path, because the threads can only collide while the file is being
    // set up for the first time.
    for (int round = 0; round < 5; ++round) {
        const auto path = home.path() / ("race" + std::to_string(round)) / "queue.db";
        std::atomic<int> failures{0};
        std::vector<std::thread> agents;
        for (int i = 0; i < 8; ++i) {
            agents.emplace_back([&] {
                try {
                    AgentQueue agentQueue(path.string(), fake, nullptr, 8, 20);
                } catch (const UserError& error) {
                    ADD_FAILURE() << error.what();
                    ++failures;
                }
            });
        }
        // The threads use path and failures by reference, so they must be joined before the round
        // ends and both go away.
        for (auto& agent : agents) agent.join();
        EXPECT_EQ(failures, 0);
    }
}

TEST_F(QueueDBTest, RowsKeyColumnsByNameAndLeaveOutNulls) {
    QueueDB db(dbPath());
    const auto rows = db.rows("SELECT 7 AS n, 2.5 AS r, 'x' AS t, NULL AS gone, x'00' AS blob");
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows.front();
    // Five columns are selected and three remain: the NULL and the blob are left out, so a reader
    // cannot tell either from a column that was not selected.
    EXPECT_EQ(row.values.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<int64_t>(row.values.at("n")));
    EXPECT_EQ(row.d("n"), 7.0);
    EXPECT_EQ(row.d("r"), 2.5);
    EXPECT_EQ(row.s("t"), "x");
    EXPECT_FALSE(row.s("n"));  // a number is not text
    EXPECT_FALSE(row.d("t"));  // nor text a number
    EXPECT_FALSE(row.s("gone"));
    EXPECT_FALSE(row.d("blob"));

    // Parameters are bound in order, so the quote in the third needs no escaping. The default
    // QueueValue binds as NULL and is left out of the row like any other.
    const auto bound = db.rows("SELECT ? AS a, ? AS b, ? AS c, ? AS d",
                               {QueueValue(int64_t{3}), 1.5, std::string("it's"), QueueValue()});
    EXPECT_EQ(bound.front().d("a"), 3.0);
    EXPECT_EQ(bound.front().d("b"), 1.5);
    EXPECT_EQ(bound.front().s("c"), "it's");
    EXPECT_FALSE(bound.front().values.contains("d"));
}

TEST_F(QueueDBTest, ErrorsCarrySQLitesMessageAndRollTheTransactionBack) {
    insertGranted("a", udidNumber(1), 30, 600);
    QueueDB db(dbPath());
    try {
        db.transaction([&] {
            db.rows("UPDATE requests SET minutes = 99 WHERE agent = 'a'");
            // Agent a already holds a granted request, so a queued one breaks the unique index.
            // The update before it has succeeded by then and has to be undone: the row must read
            // 30 minutes again, not 99.
            db.rows(
                "INSERT INTO requests (id, agent, kinds, minutes, state, created, last_seen) "
                "VALUES ('req_2', 'a', '[]', 1, 'queued', 0, 0)");
        });
        FAIL() << "the second live request of an agent was accepted";
    } catch (const UserError& error) {
        EXPECT_EQ(error.description, "UNIQUE constraint failed: requests.agent");
    }
    EXPECT_EQ(db.rows("SELECT minutes FROM requests").front().d("minutes"), 30);
    EXPECT_EQ(db.rows("SELECT COUNT(*) AS n FROM requests").front().d("n"), 1);

    EXPECT_THROW(db.rows("SELEC nothing"), UserError);
    // Opening a QueueDB does not create missing directories; constructing an AgentQueue does.
    EXPECT_THROW(QueueDB((home.path() / "missing-dir" / "q.db").string()), UserError);
}

TEST_F(QueueDBTest, FinishedRowsKeepTheirSimulatorButOnlyOneLiveHolderIsAllowed) {
    const auto first = insertGranted("a", udidNumber(1), 30, 600);
    // The released row keeps its device, yet b may take the same one because the index covers live
    // requests only. c is then refused, since b is live, although all three agents differ.
    sql("UPDATE requests SET state = 'released' WHERE id = ?", {first});
    insertGranted("b", udidNumber(1), 30, 600);
    EXPECT_THROW(insertGranted("c", udidNumber(1), 30, 600), UserError);
}

TEST(QueueHome, FollowsHarborHome) {
    TempHome home;
    // A leading tilde stands for the home directory, an absolute path is taken as it is, and
    // without the variable the default below the home directory applies.
    home.setEnv("HARBOR_HOME", "~/q");
    EXPECT_EQ(AgentQueue::home(), home.home() / "q");
    home.setEnv("HARBOR_HOME", "/elsewhere/harbor");
    EXPECT_EQ(AgentQueue::home(), "/elsewhere/harbor");
    home.setEnv("HARBOR_HOME", std::nullopt);
    EXPECT_EQ(AgentQueue::home(), home.home() / ".config" / "harbor");
}

}  // namespace
}  // namespace kettle::testing
