#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace kettle::PropertyList {

/// An XML or binary property list as JSON: dictionaries become objects, arrays arrays, strings,
/// booleans, integers and reals themselves; dates and data become null. Nothing when the bytes
/// are not a property list, hold text that is not UTF-8, or nest deeper than 64 levels.
std::optional<nlohmann::json> decode(std::string_view bytes);

}  // namespace kettle::PropertyList
