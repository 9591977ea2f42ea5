#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace kettle {

/// One SQL value as the queue binds and reads it. `std::monostate` is NULL.
using QueueValue = std::variant<std::monostate, int64_t, double, std::string>;

/// One result row, keyed by the column names SQLite reports. NULL (and BLOB) columns have no
/// entry at all.
struct QueueRow {
    std::map<std::string, QueueValue> values;

    /// The value as a number: a REAL as it is, an INTEGER converted; otherwise nothing.
    std::optional<double> d(const std::string& key) const;
    /// The value when it is text; otherwise nothing.
    std::optional<std::string> s(const std::string& key) const;
};

}  // namespace kettle
