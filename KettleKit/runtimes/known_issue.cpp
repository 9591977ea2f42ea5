/*
 * Decides from version texts whether the known issue applies to a runtime or to the host. Both
 * checks read their numbers through one strict parser, and a number that doesn't fit an int counts
 * as not affected.
 */
#include "runtimes/known_issue.h"

#include <charconv>

namespace kettle::KnownIssue {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<int> decimal(std::string_view digits) {
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first character it can't use, so the end is compared too: "27b" is
    // refused, as is empty text.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<int> majorVersion(std::string_view text) {
    size_t start = 0;
    while (start < text.size() && !isDigit(text[start])) ++start;
    size_t end = start;
    while (end < text.size() && isDigit(text[end])) ++end;
    if (start == end) return std::nullopt;
    return decimal(text.substr(start, end - start));
}

bool runtimeAffected(std::string_view name) {
    if (name.find("iOS") == std::string_view::npos) return false;
    const auto major = majorVersion(name);
    return major && *major > 26;
}

bool hostAffected(std::string_view osVersion) {
    const auto firstDot = osVersion.find('.');
    const auto major = decimal(osVersion.substr(0, firstDot));
    // "27.2.1" passes with 27 here and 2 below; a bare "27" has no minor number and is refused.
    if (!major || *major != 27 || firstDot == std::string_view::npos) return false;
    const auto rest = osVersion.substr(firstDot + 1);
    const auto minor = decimal(rest.substr(0, rest.find('.')));
    return minor && *minor == 2;
}

}  // namespace kettle::KnownIssue
