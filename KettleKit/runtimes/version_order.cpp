/*
 * Orders two version texts in one walk with an index into each, comparing digit runs as numbers
 * where both texts stand on a digit and single characters elsewhere.
 */
#include "runtimes/version_order.h"

namespace kettle {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

/// The digit run starting at `at`, without its leading zeros; `at` moves past the run.
std::string_view digitRun(std::string_view text, size_t& at) {
    const size_t start = at;
    while (at < text.size() && isDigit(text[at])) ++at;
    auto run = text.substr(start, at - start);
    while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
    return run;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const auto left = digitRun(a, i);
            const auto right = digitRun(b, j);
            // Without leading zeros the longer run is the larger number, so no conversion can
            // overflow: "10" beats "9" by two digits to one.
            if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
            if (const int order = left.compare(right); order != 0) return order < 0 ? -1 : 1;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // A text that continues is newer: "26.0" follows "26".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace kettle
