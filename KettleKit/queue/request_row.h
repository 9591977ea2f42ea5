#pragma once
#include <optional>
#include <string>
#include <vector>

#include "queue/queue_db.h"
#include "queue/request_state.h"

namespace kettle {

/// One row of the `requests` table, read once from the statement into named, typed fields.
/// Columns the statement did not select, or that hold NULL, keep their defaults. The agent's
/// free-text purpose is written but never read back.
struct RequestRow {
    std::string id;
    std::string agent;
    std::vector<std::string> kinds;  ///< the acceptable kinds; empty when the text is no list
    double minutes = 0;
    /// Nothing when the stored text names no state.
    std::optional<RequestState> state;
    double created = 0;
    double lastSeen = 0;
    std::optional<double> expiresAt;
    std::optional<std::string> udid;
    std::optional<double> allocatedAt;
    std::optional<double> grantedAt;
    std::optional<double> leaseExpiresAt;
    std::optional<double> reclaimStarted;
    std::optional<double> endedAt;
    std::optional<std::string> endedReason;
    std::optional<std::string> nextAgent;

    /// Every column the queue reads, for "SELECT ‹columns› FROM requests".
    static const char* const columns;

    /// Runs `sql` on `db` and reads every result row.
    static std::vector<RequestRow> select(QueueDB& db, const std::string& sql,
                                          const std::vector<QueueValue>& params = {});

    /// The kinds of a stored `kinds` text: a JSON list of texts; anything else is no kind.
    static std::vector<std::string> decodeKinds(const std::optional<std::string>& text);
};

}  // namespace kettle
