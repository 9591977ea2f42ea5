#pragma once
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "base/time_format.h"

/// Strict readers for records decoded from JSON files: a value of the wrong type, an integer
/// out of range or a missing required key throws `Failure`, which a loader turns into "no
/// record". A key holding null counts as missing.
namespace kettle::JSONDecode {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The value under `key`; throws when `object` is not an object or the key is missing.
const nlohmann::json& required(const nlohmann::json& object, const char* key);

/// The value under `key`, or nullptr when it is missing (throws when `object` is no object).
const nlohmann::json* optional(const nlohmann::json& object, const char* key);

/// A whole number within 64 bits; 3.0 is accepted, 3.5 is not.
int64_t wholeNumber(const nlohmann::json& value);

template <class Integer>
Integer integer(const nlohmann::json& value) {
    const int64_t wide = wholeNumber(value);
    if (wide < std::numeric_limits<Integer>::min() || wide > std::numeric_limits<Integer>::max()) {
        throw Failure("integer out of range");
    }
    return static_cast<Integer>(wide);
}

double real(const nlohmann::json& value);
bool boolean(const nlohmann::json& value);
std::string text(const nlohmann::json& value);
/// A date in the ISO 8601 form of `iso8601`.
TimePoint date(const nlohmann::json& value);

}  // namespace kettle::JSONDecode
