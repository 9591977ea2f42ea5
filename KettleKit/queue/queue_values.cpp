#include "queue/queue_values.h"

#include <cmath>
#include <locale>
#include <random>
#include <sstream>

#include "base/time_format.h"

namespace kettle::QueueValues {

int64_t wholeSeconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    const double truncated = std::trunc(seconds);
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
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9e15) {
        return static_cast<int64_t>(value);
    }
    return value;
}

std::string prefix(const std::string& text, size_t count) {
    size_t at = 0;
    for (size_t characters = 0; at < text.size() && characters < count; ++characters) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(0, at);
}

namespace {

/// Whether `text` is digits with at most one decimal point (at least one digit in all),
/// optionally followed by "e" or "E", an optional sign and digits.
bool isDecimalNumber(std::string_view text) {
    size_t at = 0;
    size_t digits = 0;
    auto skipDigits = [&] {
        size_t count = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++count;
        return count;
    };
    digits += skipDigits();
    if (at < text.size() && text[at] == '.') {
        ++at;
        digits += skipDigits();
    }
    if (digits == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (skipDigits() == 0) return false;
    }
    return at == text.size();
}

}  // namespace

std::optional<double> parseDecimal(std::string_view text) {
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    const bool minus = !plus && !text.empty() && text.front() == '-';
    if (!isDecimalNumber(text.substr(minus ? 1 : 0))) return std::nullopt;
    // The stream reads in the classic locale whatever the process's locale is.
    std::istringstream stream{std::string(text)};
    stream.imbue(std::locale::classic());
    double value = 0;
    stream >> value;
    if (stream.fail() || !std::isfinite(value)) return std::nullopt;
    // A number too small to hold is refused like one too large, not read as zero.
    const auto mantissa = text.substr(0, text.find_first_of("eE"));
    const bool zeroWritten = mantissa.find_first_of("123456789") == std::string_view::npos;
    if (value == 0 && !zeroWritten) return std::nullopt;
    return value;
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
