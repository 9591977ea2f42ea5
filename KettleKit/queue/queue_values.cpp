/*
 * Converts times, numbers and text for the queue's maps and makes request ids, with the
 * out-of-range cases settled before each cast or cut.
 */
#include "queue/queue_values.h"

#include <cmath>
#include <random>

#include "base/time_format.h"

namespace kettle::QueueValues {

int64_t wholeSeconds(double seconds) {
    // Tested first, since NaN fails both range checks below and casting it is undefined.
    if (std::isnan(seconds)) return 0;
    const double truncated = std::trunc(seconds);
    // 9.2e18 lies just under 2^63, about 9.223e18, so the cast cannot overflow.
    if (truncated >= 9.2e18) return INT64_MAX;
    if (truncated <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(truncated);
}

std::string iso(std::optional<double> secondsSince1970) {
    // Beyond about the year 2255 the clock's nanosecond count would overflow.
    if (!secondsSince1970 || !(std::fabs(*secondsSince1970) < 9.0e9)) return {};
    return iso8601(fromSecondsSince1970(*secondsSince1970));
}

nlohmann::json number(double value) {
    // Below 9e15, which is under 2^53, a double holds every whole number exactly.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9e15) {
        return static_cast<int64_t>(value);
    }
    return value;
}

std::string prefix(const std::string& text, size_t count) {
    size_t at = 0;
    for (size_t characters = 0; at < text.size() && characters < count; ++characters) {
        // Takes a lead byte, then its continuation bytes (10xxxxxx): one character of "é1" is two
        // bytes.
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(0, at);
}

std::string newRequestID() {
    std::random_device random;
    const uint64_t bits = (static_cast<uint64_t>(random()) << 32) ^ random();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id = "req_";
    for (int digit = 11; digit >= 0; --digit) id += kHex[(bits >> (digit * 4)) & 0xF];
    return id;
}

}  // namespace kettle::QueueValues
