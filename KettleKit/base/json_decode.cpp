/*
 * Turns parsed JSON values into C++ values, throwing Failure when the type does not match. Lookups
 * go through optional, which required builds on, and the readers then convert what was found.
 */
#include "base/json_decode.h"

#include <cmath>

namespace kettle::JSONDecode {

const nlohmann::json& required(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = optional(object, key);
    if (value == nullptr) throw Failure(std::string("missing key ") + key);
    return *value;
}

// The pointer leads into `object` itself, so it lasts only as long as that value does.
const nlohmann::json* optional(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) throw Failure("not an object");
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

int64_t wholeNumber(const nlohmann::json& value) {
    // This test comes first because nlohmann's is_number_integer is also true for unsigned values,
    // and 2^63 must be refused, not wrapped to a negative number.
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            throw Failure("integer out of range");
        }
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 itself does not fit; every whole double below it does.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -0x1p63 &&
            number < 0x1p63) {
            return static_cast<int64_t>(number);
        }
    }
    throw Failure("not an integer");
}

double real(const nlohmann::json& value) {
    // Integers pass too; beyond 2^53 they may be rounded.
    if (!value.is_number()) throw Failure("not a number");
    return value.get<double>();
}

bool boolean(const nlohmann::json& value) {
    if (!value.is_boolean()) throw Failure("not a boolean");
    return value.get<bool>();
}

std::string text(const nlohmann::json& value) {
    if (!value.is_string()) throw Failure("not a string");
    return value.get<std::string>();
}

TimePoint date(const nlohmann::json& value) {
    const auto parsed = parseISO8601(text(value));
    if (!parsed) throw Failure("not an ISO 8601 date");
    return *parsed;
}

}  // namespace kettle::JSONDecode
