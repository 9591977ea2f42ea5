#include "settings/config.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "base/atomic_file.h"
#include "base/json_file.h"
#include "base/regular_file.h"
#include "settings/paths.h"

namespace kettle {

namespace {

using nlohmann::json;

/// Reads one key of the object into a field: an absent or null key keeps the field's default;
/// a value of the wrong type fails the whole decoding.
class StrictFields {
  public:
    explicit StrictFields(const json& object) : object_(object) {}

    bool ok() const { return ok_; }

    void boolean(const char* key, bool& field) {
        if (const json* value = find(key)) {
            if (value->is_boolean())
                field = value->get<bool>();
            else
                ok_ = false;
        }
    }

    template <class Integer>
    void integer(const char* key, Integer& field) {
        const json* value = find(key);
        if (value == nullptr) return;
        if (value->is_number_integer()) {
            const auto wide = value->is_number_unsigned()
                                  ? static_cast<long double>(value->get<uint64_t>())
                                  : static_cast<long double>(value->get<int64_t>());
            assignIfInRange(wide, field);
        } else if (value->is_number_float()) {
            // 8.0 is a whole number; 8.5 is not an integer at all.
            const double real = value->get<double>();
            if (std::isfinite(real) && std::trunc(real) == real) {
                assignIfInRange(static_cast<long double>(real), field);
            } else {
                ok_ = false;
            }
        } else {
            ok_ = false;
        }
    }

    void real(const char* key, double& field) {
        if (const json* value = find(key)) {
            if (value->is_number())
                field = value->get<double>();
            else
                ok_ = false;
        }
    }

    void texts(const char* key, std::vector<std::string>& field) {
        const json* value = find(key);
        if (value == nullptr) return;
        if (!value->is_array()) {
            ok_ = false;
            return;
        }
        std::vector<std::string> result;
        for (const auto& element : *value) {
            if (!element.is_string()) {
                ok_ = false;
                return;
            }
            result.push_back(element.get<std::string>());
        }
        field = std::move(result);
    }

    void priority(const char* key, PriorityMode& field) {
        const json* value = find(key);
        if (value == nullptr) return;
        auto mode = value->is_string() ? priorityModeFrom(value->get<std::string>()) : std::nullopt;
        if (mode)
            field = *mode;
        else
            ok_ = false;
    }

    bool has(const char* key) const { return find(key) != nullptr; }

  private:
    const json* find(const char* key) const {
        auto it = object_.find(key);
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }

    template <class Integer>
    void assignIfInRange(long double value, Integer& field) {
        if (value < static_cast<long double>(std::numeric_limits<Integer>::min()) ||
            value > static_cast<long double>(std::numeric_limits<Integer>::max())) {
            ok_ = false;
            return;
        }
        field = static_cast<Integer>(value);
    }

    const json& object_;
    bool ok_ = true;
};

/// A category that is on by default and new to this configuration is switched on once; one the
/// user has seen and switched off stays off.
void migrateCategories(Config& config, bool hadSeenCategories) {
    const auto seenList = hadSeenCategories ? config.seenCategories : ServiceCategory::legacyIDs();
    const std::set<std::string> seen(seenList.begin(), seenList.end());
    for (const auto& id : ServiceCategory::defaultIDs()) {
        const bool chosen = std::find(config.slimCategories.begin(), config.slimCategories.end(),
                                      id) != config.slimCategories.end();
        if (!seen.contains(id) && !chosen) config.slimCategories.push_back(id);
    }
    config.seenCategories = ServiceCategory::allIDs();
}

/// The old defaults of the memory limits become the current ones.
void migrateLimits(Config& config) {
    if (config.perSimMemoryLimitMB == 2048) config.perSimMemoryLimitMB = 5120;
    if (config.totalMemoryLimitMB == 8192) config.totalMemoryLimitMB = 16384;
}

}  // namespace

std::optional<Config> decodeConfig(const json& object) {
    if (!object.is_object()) return std::nullopt;
    Config config;
    StrictFields fields(object);
    fields.boolean("slimEnabled", config.slimEnabled);
    fields.texts("slimCategories", config.slimCategories);
    fields.texts("keepLabels", config.keepLabels);
    fields.boolean("suppressAudio", config.suppressAudio);
    fields.priority("priorityMode", config.priorityMode);
    fields.integer("niceLevel", config.niceLevel);
    fields.integer("perSimMemoryLimitMB", config.perSimMemoryLimitMB);
    fields.integer("totalMemoryLimitMB", config.totalMemoryLimitMB);
    fields.integer("maxBootedSimulators", config.maxBootedSimulators);
    fields.boolean("enforceMaxBooted", config.enforceMaxBooted);
    fields.texts("excludedUDIDs", config.excludedUDIDs);
    fields.texts("extraDeviceSets", config.extraDeviceSets);
    fields.real("pollSeconds", config.pollSeconds);
    fields.boolean("onboarded", config.onboarded);
    fields.boolean("warnAboutIOS27", config.warnAboutIOS27);
    fields.boolean("notifyAboutMemory", config.notifyAboutMemory);
    fields.boolean("keepDuoSimulators", config.keepDuoSimulators);
    fields.integer("buildSlots", config.buildSlots);
    fields.integer("buildJobs", config.buildJobs);
    fields.integer("buildNice", config.buildNice);
    fields.real("buildWaitSeconds", config.buildWaitSeconds);
    fields.boolean("capXcodeCompileTasks", config.capXcodeCompileTasks);
    fields.integer("memoryFloorPercent", config.memoryFloorPercent);
    fields.integer("queueCap", config.queueCap);
    fields.boolean("shutDownOnLowMemory", config.shutDownOnLowMemory);
    fields.texts("seenCategories", config.seenCategories);
    if (!fields.ok()) return std::nullopt;
    return config;
}

Config Config::load(const std::filesystem::path& file) {
    // The user's own settings may be a link into their dotfiles; what it names must still be a
    // regular file, read without blocking.
    const auto bytes = readRegularFile(file, FollowLinks::yes);
    if (!bytes) return Config();
    const auto object = json::parse(*bytes, nullptr, false);
    auto config = object.is_discarded() ? std::nullopt : decodeConfig(object);
    if (!config) return Config();
    const bool hadSeenCategories =
        object.contains("seenCategories") && !object["seenCategories"].is_null();
    migrateCategories(*config, hadSeenCategories);
    migrateLimits(*config);
    return *config;
}

std::error_code Config::save(const std::filesystem::path& file) const {
    if (auto error = Paths::ensureSupportDir()) return error;
    return JSONFile::write(*this, file);
}

std::vector<std::string> Config::labelsToDisable() const {
    std::set<std::string> labels;
    if (slimEnabled) {
        const std::set<std::string> keep(keepLabels.begin(), keepLabels.end());
        for (auto& label : ServiceCategory::labelsFor(slimCategories, keep)) labels.insert(label);
    }
    if (suppressAudio) {
        for (const auto& label : ServiceCategory::audio().labels) labels.insert(label);
    }
    return {labels.begin(), labels.end()};
}

void to_json(json& object, const Config& config) {
    object = json{
        {"slimEnabled", config.slimEnabled},
        {"slimCategories", config.slimCategories},
        {"keepLabels", config.keepLabels},
        {"suppressAudio", config.suppressAudio},
        {"priorityMode", toString(config.priorityMode)},
        {"niceLevel", config.niceLevel},
        {"perSimMemoryLimitMB", config.perSimMemoryLimitMB},
        {"totalMemoryLimitMB", config.totalMemoryLimitMB},
        {"maxBootedSimulators", config.maxBootedSimulators},
        {"enforceMaxBooted", config.enforceMaxBooted},
        {"excludedUDIDs", config.excludedUDIDs},
        {"extraDeviceSets", config.extraDeviceSets},
        {"pollSeconds", config.pollSeconds},
        {"onboarded", config.onboarded},
        {"warnAboutIOS27", config.warnAboutIOS27},
        {"notifyAboutMemory", config.notifyAboutMemory},
        {"keepDuoSimulators", config.keepDuoSimulators},
        {"buildSlots", config.buildSlots},
        {"buildJobs", config.buildJobs},
        {"buildNice", config.buildNice},
        {"buildWaitSeconds", config.buildWaitSeconds},
        {"capXcodeCompileTasks", config.capXcodeCompileTasks},
        {"memoryFloorPercent", config.memoryFloorPercent},
        {"queueCap", config.queueCap},
        {"shutDownOnLowMemory", config.shutDownOnLowMemory},
        {"seenCategories", config.seenCategories},
    };
}

}  // namespace kettle
