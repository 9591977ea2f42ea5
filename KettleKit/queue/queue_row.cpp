/*
 * Typed reads of one result row: a missing key, which is also how NULL shows, and a value of
 * another type both come back as nothing.
 */
#include "queue/queue_row.h"

namespace kettle {

std::optional<double> QueueRow::d(const std::string& key) const {
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    if (const auto* real = std::get_if<double>(&found->second)) return *real;
    // An integer beyond 2^53 may lose its last digits in the double.
    if (const auto* integer = std::get_if<int64_t>(&found->second)) {
        return static_cast<double>(*integer);
    }
    return std::nullopt;
}

std::optional<std::string> QueueRow::s(const std::string& key) const {
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
    return std::nullopt;
}

}  // namespace kettle
