/*
 * Splits captured output into lines and strips the first word from log lines.
 */
#include "text_lines.h"

namespace kettle::testing {

std::vector<std::string> lines(std::string_view text, Unfinished unfinished) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            if (unfinished == Unfinished::drop) break;
            end = text.size();
        }
        result.emplace_back(text.substr(start, end - start));
        // After an unfinished last line this passes the end and stops the loop; "a\n" gives one
        // line, with no empty one after it.
        start = end + 1;
    }
    return result;
}

std::vector<std::string> logMessages(std::string_view text, Unfinished unfinished) {
    auto result = lines(text, unfinished);
    // Without a space, npos + 1 wraps to 0 and nothing is erased.
    for (auto& line : result) line.erase(0, line.find(' ') + 1);
    return result;
}

}  // namespace kettle::testing
