#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace kettle {

/// An installed simulator runtime as `simctl list runtimes -j` reports it.
struct InstalledRuntime {
    /// A device type the runtime can run.
    struct DeviceType {
        std::string identifier;     ///< e.g. "com.apple.CoreSimulator.SimDeviceType.iPhone-17-Pro"
        std::string name;           ///< e.g. "iPhone 17 Pro"
        std::string productFamily;  ///< "iPhone", "iPad", ...

        bool operator==(const DeviceType&) const = default;
    };

    std::string identifier;  ///< e.g. "com.apple.CoreSimulator.SimRuntime.iOS-26-5"
    std::string name;        ///< e.g. "iOS 26.5"
    std::string version;     ///< e.g. "26.5"
    std::string build;
    std::vector<DeviceType> supportedDeviceTypes;

    bool operator==(const InstalledRuntime&) const = default;
};

void to_json(nlohmann::json& json, const InstalledRuntime::DeviceType& type);
void to_json(nlohmann::json& json, const InstalledRuntime& runtime);

}  // namespace kettle
