/*
 * Reads rows of the `requests` table into typed fields. `select` runs the caller's SQL, pairs the
 * result's columns by name with a table of readers at the first row, and applies those pairs to
 * every row. The order of the columns in the SELECT therefore does not matter, and a query may ask
 * for only some of them.
 */
#include "queue/request_row.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace kettle {

namespace {

using Reader = void (*)(RequestRow&, const QueueStatement&, int column);

// Ties a column's name to the function that fills its field. The readers capture nothing, which is
// what lets the lambdas convert to plain function pointers.
struct Column {
    std::string_view name;
    Reader read;
};

// One reader per column the queue reads; a statement's columns are matched to them once.
const Column kColumns[] = {
    {"id", [](RequestRow& r, const QueueStatement& s, int c) { r.id = s.text(c).value_or(""); }},
    {"agent",
     [](RequestRow& r, const QueueStatement& s, int c) { r.agent = s.text(c).value_or(""); }},
    {"kinds", [](RequestRow& r, const QueueStatement& s,
                 int c) { r.kinds = RequestRow::decodeKinds(s.text(c)); }},
    {"minutes",
     [](RequestRow& r, const QueueStatement& s, int c) { r.minutes = s.number(c).value_or(0); }},
    {"state",
     [](RequestRow& r, const QueueStatement& s, int c) {
         // A NULL and a text that names no state both leave the field empty, so callers must test
         // it before use.
         const auto stored = s.text(c);
         r.state = stored ? requestState(*stored) : std::nullopt;
     }},
    {"created",
     [](RequestRow& r, const QueueStatement& s, int c) { r.created = s.number(c).value_or(0); }},
    {"last_seen",
     [](RequestRow& r, const QueueStatement& s, int c) { r.lastSeen = s.number(c).value_or(0); }},
    {"expires_at",
     [](RequestRow& r, const QueueStatement& s, int c) { r.expiresAt = s.number(c); }},
    {"udid", [](RequestRow& r, const QueueStatement& s, int c) { r.udid = s.text(c); }},
    {"allocated_at",
     [](RequestRow& r, const QueueStatement& s, int c) { r.allocatedAt = s.number(c); }},
    {"granted_at",
     [](RequestRow& r, const QueueStatement& s, int c) { r.grantedAt = s.number(c); }},
    {"lease_expires_at",
     [](RequestRow& r, const QueueStatement& s, int c) { r.leaseExpiresAt = s.number(c); }},
    {"reclaim_started",
     [](RequestRow& r, const QueueStatement& s, int c) { r.reclaimStarted = s.number(c); }},
    {"ended_at", [](RequestRow& r, const QueueStatement& s, int c) { r.endedAt = s.number(c); }},
    {"ended_reason",
     [](RequestRow& r, const QueueStatement& s, int c) { r.endedReason = s.text(c); }},
    {"next_agent", [](RequestRow& r, const QueueStatement& s, int c) { r.nextAgent = s.text(c); }},
};

}  // namespace

// Each name here needs a reader of the same spelling in `kColumns`; without one its value is
// dropped silently and the field keeps its default. A new column goes in both places.
const char* const RequestRow::columns =
    "id, agent, kinds, minutes, state, created, last_seen, expires_at, udid, allocated_at, "
    "granted_at, lease_expires_at, reclaim_started, ended_at, ended_reason, next_agent";

std::vector<RequestRow> RequestRow::select(QueueDB& db, const std::string& sql,
                                           const std::vector<QueueValue>& params) {
    std::vector<RequestRow> rows;
    std::vector<std::pair<int, Reader>> readers;
    bool matched = false;
    db.each(sql, params, [&](const QueueStatement& statement) {
        // Matching by name happens once per query, on the first row, and later rows reuse the
        // pairs. A column without a reader gets no pair and is skipped; a query without rows never
        // gets here.
        if (!matched) {
            for (int column = 0; column < statement.columns(); ++column) {
                for (const auto& known : kColumns) {
                    if (known.name == statement.name(column))
                        readers.emplace_back(column, known.read);
                }
            }
            matched = true;
        }
        RequestRow& row = rows.emplace_back();
        for (const auto& [column, read] : readers) read(row, statement, column);
    });
    return rows;
}

// All or nothing: a stored ["a", "b"] gives both kinds, but ["a", 1] gives an empty list, not just
// "a".
std::vector<std::string> RequestRow::decodeKinds(const std::optional<std::string>& text) {
    if (!text) return {};
    // Text that does not parse yields a discarded value instead of an exception, and that is no
    // array, so it ends as an empty list too.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_array()) return {};
    std::vector<std::string> result;
    for (const auto& item : json) {
        if (!item.is_string()) return {};
        result.push_back(item.get<std::string>());
    }
    return result;
}

}  // namespace kettle
