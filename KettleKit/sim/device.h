#pragma once
#include <optional>
#include <string>

namespace kettle {

/// One simulator as `simctl list devices -j` reports it, with the device set it was listed
/// under. Plain value, compared over all fields.
struct Device {
    std::string udid;
    std::string name;
    std::string runtime;    ///< display name of the runtime, e.g. "iOS 26.1"
    std::string state;      ///< as simctl reports it: "Booted", "Shutdown", ...
    std::string deviceSet;  ///< "default", "testing" or a path
    std::optional<std::string> dataPath;
    std::string deviceType;    ///< last part of the device type identifier, e.g. "iPhone-16-Pro"
    std::string runtimeID;     ///< e.g. "com.apple.CoreSimulator.SimRuntime.iOS-26-1"
    std::string deviceTypeID;  ///< empty when simctl gave none

    bool operator==(const Device&) const = default;
};

}  // namespace kettle
