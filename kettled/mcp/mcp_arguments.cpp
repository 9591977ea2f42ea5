#include "mcp/mcp_arguments.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string_view>

#include "base/decimal.h"
#include "queue/queue_error.h"

namespace kettle::MCPServer {

using nlohmann::json;

namespace {

/// "true" or "false" in any letter case, as clients that send every argument as text write
/// them; anything else is no flag.
std::optional<bool> flagText(std::string_view text) {
    auto is = [text](std::string_view word) {
        return text.size() == word.size() &&
               std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    };
    if (is("true")) return true;
    if (is("false")) return false;
    return std::nullopt;
}

}  // namespace

std::string string(const json& value) {
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
        return value.get<std::string>();
    }
    throw QueueError("a required argument is missing");
}

double number(const json& value, double fallback) {
    std::optional<double> read;
    if (value.is_number()) {
        read = value.get<double>();
    } else if (value.is_string()) {
        read = parseDecimalNumber(value.get_ref<const std::string&>());
    }
    return read && std::isfinite(*read) ? *read : fallback;
}

bool flag(const json& value, bool fallback) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) return flagText(value.get_ref<const std::string&>()).value_or(fallback);
    if (value.is_number_float()) return value.get<double>() != 0.0;
    if (value.is_number()) return value.get<int64_t>() != 0 || value.get<uint64_t>() != 0;
    return fallback;
}

std::string text(const json& value, const std::string& fallback) {
    return value.is_string() ? value.get<std::string>() : fallback;
}

std::vector<std::string> deviceList(const json& value) {
    if (value.is_string()) return {value.get<std::string>()};
    if (value.is_array()) {
        std::vector<std::string> devices;
        for (const auto& entry : value) {
            if (!entry.is_string()) return {"iphone"};
            devices.push_back(entry.get<std::string>());
        }
        return devices;
    }
    return {"iphone"};
}

const json& argument(const json& arguments, const char* key) {
    static const json missing;
    if (!arguments.is_object()) return missing;
    const auto found = arguments.find(key);
    return found == arguments.end() ? missing : *found;
}

}  // namespace kettle::MCPServer
