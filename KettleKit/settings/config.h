#pragma once
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "settings/priority_mode.h"
#include "settings/service_category.h"

namespace kettle {

struct ConfigReading;

/// The user's configuration, `config.json` in the support directory. Loading never fails: a
/// missing or undecodable file gives the defaults below.
struct Config {
    bool slimEnabled = true;
    std::vector<std::string> slimCategories = ServiceCategory::defaultIDs();
    std::vector<std::string> keepLabels;
    bool suppressAudio = false;
    PriorityMode priorityMode = PriorityMode::nice;
    int32_t niceLevel = 10;
    int64_t perSimMemoryLimitMB = 5120;
    int64_t totalMemoryLimitMB = 16384;
    int64_t maxBootedSimulators = 4;
    bool enforceMaxBooted = false;
    std::vector<std::string> excludedUDIDs;
    std::vector<std::string> extraDeviceSets{"testing"};
    double pollSeconds = 5.0;
    bool onboarded = false;
    bool warnAboutIOS27 = true;
    bool notifyAboutMemory = true;
    bool keepDuoSimulators = true;
    int64_t buildSlots = 0;
    int64_t buildJobs = 0;
    int32_t buildNice = 10;
    double buildWaitSeconds = 1800.0;
    bool capXcodeCompileTasks = false;
    int64_t memoryFloorPercent = 20;
    int64_t queueCap = 8;
    bool shutDownOnLowMemory = false;
    std::vector<std::string> seenCategories = ServiceCategory::allIDs();

    /// Reads and migrates `file`; never fails.
    static Config load(const std::filesystem::path& file);
    /// The same, and whether the file's own settings were used, with the reason when not.
    static ConfigReading read(const std::filesystem::path& file);
    /// Ensures the support directory exists, then replaces `file` atomically.
    std::error_code save(const std::filesystem::path& file) const;

    /// The launchd labels slimming disables: the chosen categories less `keepLabels`, plus the
    /// audio labels when `suppressAudio` is on; distinct and sorted.
    std::vector<std::string> labelsToDisable() const;

    bool operator==(const Config&) const = default;
};

/// What loading `config.json` found: the configuration in force and, when the file exists but
/// its settings could not be used, why. Such a file is the user's own work: it is never
/// rewritten, only reported, until the user fixes it.
struct ConfigReading {
    enum class Source { missing, file, unusable };

    Config config;
    Source source = Source::missing;
    /// "<path>: <what is wrong>; using the defaults until it is fixed", or empty.
    std::string problem;

    /// Whether `kettled run` may write the file back: it holds the user's settings or none.
    bool mayRewrite() const { return source != Source::unusable; }
};

void to_json(nlohmann::json& json, const Config& config);

/// Decodes the 26 keys over the defaults; nothing when any value has the wrong type. No
/// migration is applied here.
std::optional<Config> decodeConfig(const nlohmann::json& json);

/// The same, with the first key that failed and what it must be ("pollSeconds must be a
/// number") in `problem` when decoding fails.
std::optional<Config> decodeConfig(const nlohmann::json& json, std::string& problem);

}  // namespace kettle
