#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

/// Small conversions shared by the queue's maps.
namespace kettle::QueueValues {

/// Seconds truncated toward zero, saturated at the ends of the 64-bit range (0 for NaN).
int64_t wholeSeconds(double seconds);

/// A time as ISO 8601 UTC text with whole seconds; the empty text when absent.
std::string iso(std::optional<double> secondsSince1970);

/// A number for a map: whole values as JSON integers (30, not 30.0), others as reals.
nlohmann::json number(double value);

/// The first `count` characters of UTF-8 `text`, never cutting a character in two.
std::string prefix(const std::string& text, size_t count);

/// A fresh request id: "req_" and 12 random lower-case hexadecimal digits.
std::string newRequestID();

}  // namespace kettle::QueueValues
