#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kettle {

/// The characters `trimWhitespace` removes: blank, tab, line ends, vertical tab and form feed.
inline constexpr std::string_view kWhitespace = " \t\n\r\v\f";

/// `text` without any of `characters` at either end.
std::string_view trimmed(std::string_view text, std::string_view characters);

/// `text` without white space and line ends at either end.
std::string_view trimWhitespace(std::string_view text);

/// `text` with ASCII letters in lower case; other bytes (UTF-8 included) unchanged.
std::string lowercased(std::string_view text);

/// The texts of `parts` (anything a std::string can be appended from) with `separator` between
/// each two; empty for no parts.
template <class Parts>
std::string joined(const Parts& parts, std::string_view separator) {
    std::string text;
    bool first = true;
    for (const auto& part : parts) {
        if (!first) text += separator;
        text += part;
        first = false;
    }
    return text;
}

/// `text` cut at every `separator`, empty pieces kept: "a,,b" gives "a", "", "b" and the empty
/// text gives one empty piece.
std::vector<std::string> split(std::string_view text, char separator);

}  // namespace kettle
