/*
 * Wraps one SQLite connection so that failures surface as UserError and statements are always
 * finalized. `rows` is built on `each`, which prepares, binds and steps a single statement and
 * shows each result row through a QueueStatement. `execute` runs whole scripts by another route,
 * the retry loop that also serves the constructor's switch to write-ahead logging. Transactions
 * send BEGIN, COMMIT and ROLLBACK through `rows`, so they share its error handling.
 */
#include "queue/queue_db.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace kettle {

namespace {

constexpr auto kBusyTimeout = std::chrono::milliseconds(10000);

/// Runs a script, retrying while SQLite answers "busy". When several processes set up a fresh
/// database at once, the switch to write-ahead logging and the first schema can be refused at
/// once, without the busy handler ever waiting; they are retried for as long as that handler
/// would have waited. Both scripts are idempotent.
int execUntilNotBusy(sqlite3* handle, const char* script, char** message) {
    const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
    while (true) {
        const int code = sqlite3_exec(handle, script, nullptr, nullptr, message);
        // The deadline is checked after an attempt, so the script runs at least once and the last
        // busy code reaches the caller.
        if (code != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return code;
        if (message != nullptr && *message != nullptr) {
            // Each failed attempt may allocate a new message; the old one is freed before the
            // pointer is reused.
            sqlite3_free(*message);
            *message = nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

/// Releases a prepared statement on every path out of `rows`.
struct Statement {
    // Still null when preparing fails, which sqlite3_finalize accepts.
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

int bind(sqlite3_stmt* statement, int position, const QueueValue& value) {
    if (const auto* real = std::get_if<double>(&value)) {
        return sqlite3_bind_double(statement, position, *real);
    }
    if (const auto* integer = std::get_if<int64_t>(&value)) {
        return sqlite3_bind_int64(statement, position, *integer);
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on the
        // caller's string. The explicit size keeps embedded zero bytes.
        return sqlite3_bind_text64(statement, position, text->data(), text->size(),
                                   SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    return sqlite3_bind_null(statement, position);
}

}  // namespace

int QueueStatement::columns() const {
    return sqlite3_column_count(handle_);
}

std::string_view QueueStatement::name(int column) const {
    const char* text = sqlite3_column_name(handle_, column);
    return text != nullptr ? std::string_view(text) : std::string_view();
}

std::optional<double> QueueStatement::number(int column) const {
    switch (sqlite3_column_type(handle_, column)) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return sqlite3_column_double(handle_, column);
        default:
            return std::nullopt;
    }
}

std::optional<std::string> QueueStatement::text(int column) const {
    // The type is checked first because sqlite3_column_text would convert a number to text instead
    // of refusing it.
    if (sqlite3_column_type(handle_, column) != SQLITE_TEXT) return std::nullopt;
    const auto* text = sqlite3_column_text(handle_, column);
    const auto size = static_cast<size_t>(sqlite3_column_bytes(handle_, column));
    return std::string(reinterpret_cast<const char*>(text), size);
}

QueueValue QueueStatement::value(int column) const {
    switch (sqlite3_column_type(handle_, column)) {
        case SQLITE_INTEGER:
            return static_cast<int64_t>(sqlite3_column_int64(handle_, column));
        case SQLITE_FLOAT:
            return sqlite3_column_double(handle_, column);
        case SQLITE_TEXT:
            return *text(column);
        default:
            return std::monostate();
    }
}

QueueDB::QueueDB(const std::string& path) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must be closed here: a
        // constructor that throws never runs its destructor.
        sqlite3_close(handle);
        handle = nullptr;
        throw UserError("cannot open " + path);
    }
    sqlite3_busy_timeout(handle, static_cast<int>(kBusyTimeout.count()));
    if (execUntilNotBusy(handle, "PRAGMA journal_mode = WAL", nullptr) != SQLITE_OK) {
        // Copied before the close, which invalidates SQLite's message buffer.
        const std::string message = sqlite3_errmsg(handle);
        sqlite3_close(handle);
        handle = nullptr;
        throw UserError(message);
    }
}

QueueDB::~QueueDB() {
    sqlite3_close(handle);
}

std::vector<QueueRow> QueueDB::rows(const std::string& sql, const std::vector<QueueValue>& params) {
    std::vector<QueueRow> result;
    each(sql, params, [&](const QueueStatement& statement) {
        QueueRow row;
        for (int column = 0; column < statement.columns(); ++column) {
            const auto name = statement.name(column);
            auto value = statement.value(column);
            // NULL and BLOB values are left out.
            if (!name.empty() && !std::holds_alternative<std::monostate>(value)) {
                row.values[std::string(name)] = std::move(value);
            }
        }
        result.push_back(std::move(row));
    });
    return result;
}

// Only the first statement in `sql` is run; scripts belong in `execute`. If `row` throws, the
// exception passes through and the statement is still finalized.
void QueueDB::each(const std::string& sql, const std::vector<QueueValue>& params,
                   const std::function<void(const QueueStatement&)>& row) {
    Statement statement;
    if (sqlite3_prepare_v2(handle, sql.c_str(), static_cast<int>(sql.size()), &statement.handle,
                           nullptr) != SQLITE_OK) {
        fail();
    }
    for (size_t index = 0; index < params.size(); ++index) {
        // SQLite numbers parameters from 1, the vector from 0.
        if (bind(statement.handle, static_cast<int>(index + 1), params[index]) != SQLITE_OK) fail();
    }
    // One reader serves all rows because it looks at the statement's current row. It must not be
    // kept after the callback, as the next step changes what it reads.
    const QueueStatement current(statement.handle);
    while (true) {
        const int step = sqlite3_step(statement.handle);
        if (step == SQLITE_ROW) {
            row(current);
        } else if (step == SQLITE_DONE) {
            return;
        } else {
            fail();
        }
    }
}

void QueueDB::execute(const std::string& script) {
    char* message = nullptr;
    // A busy script is retried from its start, so it must be harmless to run again after a partial
    // run.
    if (execUntilNotBusy(handle, script.c_str(), &message) != SQLITE_OK) {
        std::string text = message != nullptr ? message : sqlite3_errmsg(handle);
        sqlite3_free(message);
        throw UserError(text);
    }
}

// Called while another error is being handled, so nothing may escape: that first error is the one
// `transaction` rethrows.
void QueueDB::rollback() noexcept {
    try {
        rows("ROLLBACK");
    } catch (...) {
        // The statement that failed may already have ended the transaction.
    }
}

void QueueDB::fail() const {
    // Read while the failed statement still exists, before unwinding finalizes it.
    throw UserError(sqlite3_errmsg(handle));
}

}  // namespace kettle
