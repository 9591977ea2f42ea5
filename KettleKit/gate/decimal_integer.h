#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace kettle {

/// Reads `text` as a signed decimal integer: an optional leading "+" or "-", then one or more
/// ASCII digits and nothing else. Nothing when the text has any other form or the value does not
/// fit in 64 bits.
std::optional<int64_t> parseDecimalInteger(std::string_view text);

/// The same rule for a 32-bit value (process ids).
std::optional<int32_t> parseDecimalInteger32(std::string_view text);

}  // namespace kettle
