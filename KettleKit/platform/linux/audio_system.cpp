#include "platform/audio_system.h"

#include <nlohmann/json.hpp>

#include "base/shell.h"
#include "platform/tool_paths.h"

namespace kettle::platform {

namespace {

/// A plug-in that hangs is killed by the stand-in itself; this only bounds the stand-in.
constexpr double kTimeoutSeconds = 20;

template <class Value>
std::optional<Value> field(const nlohmann::json& device, const char* key) {
    const auto found = device.find(key);
    if (found == device.end()) return std::nullopt;
    if constexpr (std::is_same_v<Value, std::string>) {
        if (!found->is_string()) return std::nullopt;
    } else {
        if (!found->is_number_unsigned()) return std::nullopt;
    }
    return found->template get<Value>();
}

}  // namespace

std::optional<std::vector<AudioDeviceRecord>> audioDevices() {
    const auto result = Shell::run(tools().audioServer, {"--list-devices"}, kTimeoutSeconds);
    if (result.status != 0) return std::nullopt;
    const auto answer = nlohmann::json::parse(result.stdoutText, nullptr, false);
    if (!answer.is_object() || !answer.contains("devices") || !answer["devices"].is_array()) {
        return std::nullopt;
    }
    std::vector<AudioDeviceRecord> devices;
    for (const auto& device : answer["devices"]) {
        if (!device.is_object()) continue;
        devices.push_back({.outputChannels = field<uint32_t>(device, "outputChannels"),
                           .uid = field<std::string>(device, "uid"),
                           .name = field<std::string>(device, "name")});
    }
    return devices;
}

}  // namespace kettle::platform
