/*
 * Parses decimal text strictly: the digits are read as an unsigned magnitude and the sign is
 * applied last, so the full int64_t range is covered.
 */
#include "gate/decimal_integer.h"

#include <charconv>
#include <limits>

namespace kettle {

std::optional<int64_t> parseDecimalInteger(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    // Just one sign is removed: "--5" then fails the digit check, and "-" alone is left empty.
    if (!text.empty() && (text.front() == '+' || negative)) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // from_chars would take a second sign or stop early; every remaining character must be a digit.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // After the digit check, a magnitude beyond 64 bits is what fails here.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto maximum = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!negative) {
        if (magnitude > maximum) return std::nullopt;
        return static_cast<int64_t>(magnitude);
    }
    if (magnitude > maximum + 1) return std::nullopt;
    // 9223372036854775808 fits only as a negative; negating it as int64_t would overflow.
    if (magnitude == maximum + 1) return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(magnitude);
}

std::optional<int32_t> parseDecimalInteger32(std::string_view text) {
    const auto value = parseDecimalInteger(text);
    // A plain cast could turn 4294967297 into process id 1.
    if (!value || *value < std::numeric_limits<int32_t>::min() ||
        *value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(*value);
}

}  // namespace kettle
