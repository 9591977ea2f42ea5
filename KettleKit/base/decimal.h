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

/// Reads all of `text` as a decimal number in plain notation: an optional sign, digits with an
/// optional decimal point (at least one digit), and an optional exponent ("30", "-2.5", "1e3",
/// "+7", ".5"). Blanks, hexadecimal, "inf" and "nan" are refused, and so is a value too large or
/// too small (other than zero) for a double. Linear in the length of the text, whatever its
/// length. The one reader of numbers that agents and the shell give.
std::optional<double> parseDecimalNumber(std::string_view text);

}  // namespace kettle
