#include "base/decimal.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace kettle {

std::optional<int64_t> parseDecimalInteger(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || negative)) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // from_chars would take a second sign or stop early; every remaining character must be a digit.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto maximum = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!negative) {
        if (magnitude > maximum) return std::nullopt;
        return static_cast<int64_t>(magnitude);
    }
    if (magnitude > maximum + 1) return std::nullopt;
    if (magnitude == maximum + 1) return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(magnitude);
}

std::optional<int32_t> parseDecimalInteger32(std::string_view text) {
    const auto value = parseDecimalInteger(text);
    if (!value || *value < std::numeric_limits<int32_t>::min() ||
        *value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(*value);
}

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

/// Moves `at` past a run of digits; how many there were.
std::size_t skipDigits(std::string_view text, std::size_t& at) {
    const std::size_t start = at;
    while (at < text.size() && isDigit(text[at])) ++at;
    return at - start;
}

bool hasDecimalForm(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t digits = skipDigits(text, at);
    if (at < text.size() && text[at] == '.') {
        ++at;
        digits += skipDigits(text, at);
    }
    if (digits == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (skipDigits(text, at) == 0) return false;
    }
    return at == text.size();
}

}  // namespace

std::optional<double> parseDecimalNumber(std::string_view text) {
    if (!hasDecimalForm(text)) return std::nullopt;
    // The form is checked above, so strtod reads exactly this text (the C locale's point).
    const std::string terminated(text);
    const double value = std::strtod(terminated.c_str(), nullptr);
    if (!std::isfinite(value)) return std::nullopt;
    // A number too small to hold is refused like one too large, not read as zero.
    const auto mantissa = text.substr(0, text.find_first_of("eE"));
    if (value == 0 && mantissa.find_first_of("123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return value;
}

}  // namespace kettle
