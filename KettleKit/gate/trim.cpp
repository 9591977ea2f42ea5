/*
 * Trims by narrowing a view, copying nothing, so the result is valid only while the caller's text
 * is.
 */
#include "gate/trim.h"

namespace kettle {

std::string_view trimWhitespace(std::string_view text) {
    constexpr std::string_view whitespace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(whitespace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(whitespace);
    return text.substr(first, last - first + 1);
}

}  // namespace kettle
