#pragma once
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/user_error.h"
#include "queue/queue_row.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kettle {

/// The current result row of a running statement, read column by column. A value of another
/// type than the reader asks for (and NULL) reads as nothing.
class QueueStatement {
  public:
    explicit QueueStatement(sqlite3_stmt* handle) : handle_(handle) {}

    int columns() const;
    /// The column's name as SQLite reports it (its alias when it has one).
    std::string_view name(int column) const;
    /// A REAL as it is, an INTEGER converted.
    std::optional<double> number(int column) const;
    std::optional<std::string> text(int column) const;
    /// The value as QueueRow keeps it; NULL and BLOB give std::monostate.
    QueueValue value(int column) const;

  private:
    sqlite3_stmt* handle_;
};

/// One open connection to the queue database. The store's connection pool lends it to one
/// operation at a time, so no two threads use it at once; between operations it waits idle in
/// the pool.
class QueueDB {
  public:
    /// Opens (or creates) the database at `path`, sets a 10 s busy time-out and switches the
    /// journal to write-ahead logging. Throws UserError "cannot open ‹path›".
    explicit QueueDB(const std::string& path);
    ~QueueDB();
    QueueDB(const QueueDB&) = delete;
    QueueDB& operator=(const QueueDB&) = delete;

    /// Runs one statement with `params` bound to positions 1, 2, … and returns every result
    /// row. Throws UserError with SQLite's own message when it cannot be prepared or fails.
    std::vector<QueueRow> rows(const std::string& sql, const std::vector<QueueValue>& params = {});

    /// Runs one statement like `rows`, handing each result row to `row` as it is stepped to.
    void each(const std::string& sql, const std::vector<QueueValue>& params,
              const std::function<void(const QueueStatement&)>& row);

    /// Runs a script of several statements in one call.
    void execute(const std::string& script);

    /// Runs `body` between BEGIN IMMEDIATE and COMMIT. When anything in between (or the commit)
    /// throws, rolls back (a failing rollback is ignored) and rethrows that error. BEGIN
    /// IMMEDIATE takes the write lock first, so a read-check-write in `body` cannot interleave
    /// with another process's.
    template <class Body>
    auto transaction(Body&& body) -> std::invoke_result_t<Body&> {
        rows("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
                body();
                rows("COMMIT");
            } else {
                auto result = body();
                rows("COMMIT");
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    sqlite3* handle = nullptr;

  private:
    void rollback() noexcept;
    [[noreturn]] void fail() const;
};

}  // namespace kettle
