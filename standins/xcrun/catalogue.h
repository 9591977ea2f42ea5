#pragma once
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

/// The runtimes and device types this stand-in Xcode knows: a built-in set, extended or
/// changed by standin-catalogue.json under the stand-in root (see standins/README.md).
namespace standin {

struct DeviceType {
    std::string identifier;
    std::string name;
    std::string productFamily;  ///< "iPhone", "iPad", "Apple Watch", ...
    std::string modelIdentifier;
    uint32_t minRuntimeVersion = 0;  ///< major << 16 | minor << 8 | patch
    uint32_t maxRuntimeVersion = 0xFFFFFFFF;
};

struct Runtime {
    std::string identifier;
    std::string name;
    std::string version;
    std::string build;
    std::string platform;  ///< "iOS", "watchOS", ...
    bool available = true;
    std::optional<std::vector<std::string>> supportedTypes;  ///< else by family and version
    int64_t bytes = 0;                                       ///< download size
};

struct Catalogue {
    std::vector<DeviceType> deviceTypes;
    std::vector<Runtime> runtimes;      ///< installed
    std::vector<Runtime> downloadable;  ///< what -downloadPlatform can fetch

    static Catalogue load();
    static std::filesystem::path file();

    const Runtime* runtime(const std::string& identifierOrName) const;
    const DeviceType* deviceType(const std::string& identifierOrName) const;
    /// The device types `runtime` can run, in catalogue order.
    std::vector<const DeviceType*> supported(const Runtime& runtime) const;
    bool supports(const Runtime& runtime, const std::string& typeIdentifier) const;

    nlohmann::json runtimeJSON(const Runtime& runtime) const;
    nlohmann::json deviceTypeJSON(const DeviceType& type) const;
};

/// "26.1" → 26 << 16 | 1 << 8.
uint32_t encodeVersion(const std::string& version);
std::string versionString(uint32_t encoded);

/// The disk image id `simctl runtime list` shows for a runtime, stable for its identifier.
std::string runtimeImageID(const std::string& identifier);

/// Records in standin-catalogue.json that a runtime was deleted, or (re)installed.
bool markRuntimeDeleted(const std::string& identifier);
bool markRuntimeInstalled(const Runtime& runtime);

}  // namespace standin
