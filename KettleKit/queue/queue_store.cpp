/*
 * Sets up the queue's database and keeps one cached picture of the simulators in it. Creation
 * makes the folder, runs the schema on a borrowed connection and then notes which file received
 * it, which is what `stillInPlace` later compares. The picture is a single row that each save
 * replaces and each clear deletes. A reader gets it back only while it is young enough and
 * decodes; otherwise it gets nothing and has to take a new one.
 */
#include "queue/queue_store.h"

#include <nlohmann/json.hpp>

#include "base/user_error.h"
#include "queue/queue_db.h"

namespace kettle {

namespace {

// Each statement does nothing when its object exists, so the schema can run on every open. The two
// partial unique indexes cover only live states: a simulator has at most one holder and an agent
// at most one live request, while finished rows may repeat both.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS requests (
    id TEXT PRIMARY KEY,
    agent TEXT NOT NULL,
    kinds TEXT NOT NULL,
    purpose TEXT,
    minutes REAL NOT NULL,
    state TEXT NOT NULL,
    created REAL NOT NULL,
    last_seen REAL NOT NULL,
    expires_at REAL,
    udid TEXT,
    allocated_at REAL,
    granted_at REAL,
    lease_expires_at REAL,
    reclaim_started REAL,
    ended_at REAL,
    ended_reason TEXT,
    next_agent TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS one_holder_per_device ON requests(udid)
    WHERE state IN ('allocated', 'granted', 'reclaiming');
CREATE UNIQUE INDEX IF NOT EXISTS one_simulator_per_agent ON requests(agent)
    WHERE state IN ('queued', 'allocated', 'granted', 'reclaiming');
CREATE TABLE IF NOT EXISTS snapshot (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    taken_at REAL,
    body TEXT
);
CREATE TABLE IF NOT EXISTS boots (
    udid TEXT PRIMARY KEY,
    request_id TEXT NOT NULL,
    asked_at REAL NOT NULL,
    wipe_started REAL
);
)sql";

}  // namespace

QueueStore QueueStore::create(const std::filesystem::path& home) {
    return createAt(home / "queue.db");
}

QueueStore QueueStore::createAt(const std::filesystem::path& dbPath) {
    const auto directory = dbPath.parent_path();
    if (!directory.empty()) {
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (error) {
            std::string text = "cannot create the queue's folder ";
            text += directory.string();
            text += ": ";
            text += error.message();
            throw UserError(text);
        }
    }
    QueueStore store(dbPath.string());
    store.connect()->execute(kSchema);
    // Read after the schema ran, so that the identity belongs to a file that exists and has the
    // tables.
    store.schemaFile_ = store.connections_->currentFile();
    return store;
}

std::optional<QueueSnapshot> QueueStore::cachedSnapshot(double now, double lifetime) const {
    std::optional<QueueSnapshot> cached;
    connect()->each("SELECT taken_at, body FROM snapshot WHERE id = 1", {},
                    [&](const QueueStatement& row) {
                        const auto takenAt = row.number(0);
                        const auto body = row.text(1);
                        // The age must be below `lifetime`: with 5 seconds, a picture aged 4.9 is
                        // used and one aged 5 is not. The negated comparison also turns away an
                        // age that is NaN.
                        if (!takenAt || !(now - *takenAt < lifetime) || !body) return;
                        // With exceptions off, broken JSON comes back as a discarded value; the
                        // catch below is for valid JSON with a missing or mistyped key.
                        const auto json = nlohmann::json::parse(*body, nullptr, false);
                        try {
                            if (!json.is_discarded()) cached = json.get<QueueSnapshot>();
                        } catch (const nlohmann::json::exception&) {
                            // An undecodable picture is simply taken again.
                        }
                    });
    return cached;
}

void QueueStore::saveSnapshot(QueueDB& db, const QueueSnapshot& snapshot, double takenAt) {
    // The replace handler substitutes invalid UTF-8, where the default one would throw and lose
    // the save.
    const auto body =
        nlohmann::json(snapshot).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    db.rows("INSERT OR REPLACE INTO snapshot (id, taken_at, body) VALUES (1, ?, ?)",
            {takenAt, body});
}

void QueueStore::clearSnapshot(QueueDB& db) {
    db.rows("DELETE FROM snapshot");
}

void QueueStore::clearSnapshot() const noexcept {
    try {
        clearSnapshot(*connect());
    } catch (...) {
        // The cache then simply ages out.
    }
}

}  // namespace kettle
