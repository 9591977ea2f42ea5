#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace standin {

/// `value` in the old-style (OpenStep) text property-list form that Foundation's
/// `description` prints and `simctl listapps` shows: keys sorted, four-blank indentation,
/// strings quoted unless they are plain words, non-ASCII as \U escapes.
std::string openStepText(const nlohmann::json& value);

}  // namespace standin
