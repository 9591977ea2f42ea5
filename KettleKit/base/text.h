#pragma once
#include <string>
#include <string_view>

namespace kettle {

/// The characters `trimWhitespace` removes: blank, tab, line ends, vertical tab and form feed.
inline constexpr std::string_view kWhitespace = " \t\n\r\v\f";

/// `text` without any of `characters` at either end.
std::string_view trimmed(std::string_view text, std::string_view characters);

/// `text` without white space and line ends at either end.
std::string_view trimWhitespace(std::string_view text);

/// `text` with ASCII letters in lower case; other bytes (UTF-8 included) unchanged.
std::string lowercased(std::string_view text);

}  // namespace kettle
