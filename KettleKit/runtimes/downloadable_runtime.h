#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace kettle {

/// A simulator runtime offered in Apple's index of downloadable runtimes.
struct DownloadableRuntime {
    std::string name;     ///< e.g. "iOS 26.6" (" Simulator Runtime" removed)
    std::string version;  ///< e.g. "26.6"
    std::string build;    ///< e.g. "23G80"
    int64_t bytes = 0;    ///< download size

    bool operator==(const DownloadableRuntime&) const = default;
};

void to_json(nlohmann::json& json, const DownloadableRuntime& runtime);

}  // namespace kettle
