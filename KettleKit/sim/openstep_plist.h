#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace kettle::OpenStepPlist {

/// Parses a property list in the old text form (`simctl listapps` prints one): dictionaries
/// `{ key = value; }`, arrays `( a, b )`, quoted and bare strings, `<hex>` data and comments.
/// Dictionaries become JSON objects (a repeated key: the last wins), arrays JSON arrays, and
/// strings and data JSON strings (data as its hex digits). Nothing when the text is malformed
/// or holds anything after the one top-level value.
std::optional<nlohmann::json> parse(std::string_view text);

}  // namespace kettle::OpenStepPlist
