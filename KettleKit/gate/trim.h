#pragma once
#include <string_view>

namespace kettle {

/// `text` without white space and line ends at either end.
std::string_view trimWhitespace(std::string_view text);

}  // namespace kettle
