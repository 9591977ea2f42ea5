/*
 * Reads typed values out of a tool call's argument map. Each reader looks its key up through
 * argument(), which folds a missing key, an explicit null and a map that is not an object into one
 * null value. The reader then returns its default, converts the value, or throws a UserError
 * naming the key; requiredText has no default and throws instead.
 */
#include "mcp/mcp_arguments.h"

#include <cmath>
#include <optional>

#include "base/decimal.h"
#include "base/user_error.h"

namespace kettle::MCPServer {

using nlohmann::json;

namespace {

/// The member `key` of the argument map, null when it is missing.
const json& argument(const json& arguments, const char* key) {
    // Static because the function returns a reference, which must outlive the call.
    static const json missing;
    if (!arguments.is_object()) return missing;
    const auto found = arguments.find(key);
    return found == arguments.end() ? missing : *found;
}

[[noreturn]] void wrongType(const char* key, const char* type) {
    throw UserError(std::string(key) + " must be " + type);
}

}  // namespace

std::string requiredText(const json& arguments, const char* key) {
    const json& value = argument(arguments, key);
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
        return value.get<std::string>();
    }
    // Only a present value of another type is called mistyped; null and the empty string fall
    // through to the missing-argument error.
    if (!value.is_null() && !value.is_string()) wrongType(key, "a string");
    throw UserError("a required argument is missing");
}

double number(const json& arguments, const char* key, double fallback) {
    const json& value = argument(arguments, key);
    if (value.is_null()) return fallback;
    std::optional<double> read;
    if (value.is_number()) {
        read = value.get<double>();
    } else if (value.is_string()) {
        read = parseDecimalNumber(value.get_ref<const std::string&>());
    }
    // One check covers a wrong type, text that did not parse, and an infinite or NaN result.
    if (!read || !std::isfinite(*read)) wrongType(key, "a number");
    return *read;
}

bool flag(const json& arguments, const char* key, bool fallback) {
    const json& value = argument(arguments, key);
    if (value.is_null()) return fallback;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_float()) return value.get<double>() != 0.0;
    // An integer may be stored signed or unsigned; a non-zero one is non-zero in at least one of
    // these reads.
    if (value.is_number()) return value.get<int64_t>() != 0 || value.get<uint64_t>() != 0;
    wrongType(key, "a boolean");
}

std::string text(const json& arguments, const char* key, const std::string& fallback) {
    const json& value = argument(arguments, key);
    if (value.is_null()) return fallback;
    if (!value.is_string()) wrongType(key, "a string");
    return value.get<std::string>();
}

std::vector<std::string> deviceList(const json& arguments, const char* key) {
    const json& value = argument(arguments, key);
    if (value.is_null()) return {"iphone"};
    if (value.is_string()) return {value.get<std::string>()};
    // An empty array gives an empty list, not the "iphone" default, which stands only for an
    // absent key.
    std::vector<std::string> devices;
    if (value.is_array()) {
        for (const auto& entry : value) {
            if (!entry.is_string()) wrongType(key, "a string or a list of strings");
            devices.push_back(entry.get<std::string>());
        }
        return devices;
    }
    wrongType(key, "a string or a list of strings");
}

}  // namespace kettle::MCPServer
