/*
 * Turns settings JSON into a Config and back, and derives from a Config the service labels to
 * disable. Reading passes the file's bytes through parsing, strict decoding and two migrations, in
 * that order; the first stage that fails leaves the defaults in place and a text saying what was
 * wrong. Decoding is all or nothing, so one bad value discards the good ones beside it. The
 * migrations change the Config in memory only, and the file keeps its old content until a save.
 */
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
/// a value of the wrong type fails the whole decoding, and the first failure is kept in words.
class StrictFields {
  public:
    explicit StrictFields(const json& object) : object_(object) {}

    bool ok() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }

    void boolean(const char* key, bool& field) {
        if (const json* value = find(key)) {
            if (value->is_boolean())
                field = value->get<bool>();
            else
                fail(key, "must be true or false");
        }
    }

    template <class Integer>
    void integer(const char* key, Integer& field) {
        const json* value = find(key);
        if (value == nullptr) return;
        // The parser stores non-negative integers as unsigned and negative ones as signed. Each is
        // fetched through its own type, so that a number above the int64_t maximum does not turn
        // negative before the range check.
        if (value->is_number_integer()) {
            const auto wide = value->is_number_unsigned()
                                  ? static_cast<long double>(value->get<uint64_t>())
                                  : static_cast<long double>(value->get<int64_t>());
            assignIfInRange(key, wide, field);
        } else if (value->is_number_float()) {
            // 8.0 is a whole number; 8.5 is not an integer at all.
            const double real = value->get<double>();
            if (std::isfinite(real) && std::trunc(real) == real) {
                assignIfInRange(key, static_cast<long double>(real), field);
            } else {
                fail(key, "must be a whole number");
            }
        } else {
            fail(key, "must be a whole number");
        }
    }

    void real(const char* key, double& field) {
        if (const json* value = find(key)) {
            if (value->is_number())
                field = value->get<double>();
            else
                fail(key, "must be a number");
        }
    }

    void texts(const char* key, std::vector<std::string>& field) {
        const json* value = find(key);
        if (value == nullptr) return;
        // Every element is checked before the conversion, which would throw on a list such as
        // ["a", 1]. An empty list passes and replaces the default with an empty one.
        const bool allTexts = value->is_array() &&
                              std::all_of(value->begin(), value->end(),
                                          [](const json& element) { return element.is_string(); });
        if (!allTexts) {
            fail(key, "must be a list of texts");
            return;
        }
        field = value->get<std::vector<std::string>>();
    }

    void priority(const char* key, PriorityMode& field) {
        const json* value = find(key);
        if (value == nullptr) return;
        // A value that is not a string takes the same path as an unknown word: both end as an
        // empty mode and one message.
        auto mode = value->is_string() ? priorityModeFrom(value->get<std::string>()) : std::nullopt;
        if (mode)
            field = *mode;
        else
            fail(key, "must be \"off\", \"nice\" or \"background\"");
    }

    bool has(const char* key) const { return find(key) != nullptr; }

  private:
    const json* find(const char* key) const {
        // Null counts as absent here, for all readers at once: {"buildJobs": null} keeps the
        // default just as {} does.
        auto it = object_.find(key);
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }

    void fail(const char* key, std::string_view requirement) {
        // Reading goes on after a failure, so later ones must not replace the text. "First" means
        // the order of the calls in decodeConfig, not the order of the keys in the file.
        if (!ok()) return;
        problem_ = std::string(key) + " " + std::string(requirement);
    }

    template <class Integer>
    void assignIfInRange(const char* key, long double value, Integer& field) {
        constexpr auto lowest = std::numeric_limits<Integer>::min();
        constexpr auto highest = std::numeric_limits<Integer>::max();
        if (value < static_cast<long double>(lowest) || value > static_cast<long double>(highest)) {
            fail(key, "must be a whole number from " + std::to_string(lowest) + " to " +
                          std::to_string(highest));
            return;
        }
        field = static_cast<Integer>(value);
    }

    // Held by reference, and find returns pointers into it: the JSON object must outlive this
    // reader.
    const json& object_;
    std::string problem_;
};

/// "line L, column C" of the byte at offset `position` (counted from 1, as the JSON parser
/// reports it) of `text`.
std::string lineAndColumn(std::string_view text, size_t position) {
    const size_t end = std::min(position > 0 ? position - 1 : 0, text.size());
    size_t line = 1;
    size_t column = 1;
    for (size_t index = 0; index < end; ++index) {
        if (text[index] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

/// The JSON of `bytes`, or nothing with where it stops being JSON in `problem`.
std::optional<json> parseReporting(const std::string& bytes, std::string& problem) {
    try {
        return json::parse(bytes);
    } catch (const json::parse_error& error) {
        // This handler must come before the one for json::exception, its base class, because only
        // a parse_error carries a byte offset. A number too large for a double, such as 1e999,
        // raises another exception type and is reported without a place.
        problem = "not valid JSON at " + lineAndColumn(bytes, error.byte);
    } catch (const json::exception&) {
        problem = "not valid JSON";
    }
    return std::nullopt;
}

/// A category that is on by default and new to this configuration is switched on once; one the
/// user has seen and switched off stays off.
void migrateCategories(Config& config, bool hadSeenCategories) {
    // A configuration without the list is treated as having seen the legacy categories, so only
    // defaults added after those count as new.
    const auto seenList = hadSeenCategories ? config.seenCategories : ServiceCategory::legacyIDs();
    const std::set<std::string> seen(seenList.begin(), seenList.end());
    for (const auto& id : ServiceCategory::defaultIDs()) {
        const bool chosen = std::find(config.slimCategories.begin(), config.slimCategories.end(),
                                      id) != config.slimCategories.end();
        // For a default category there are three cases: already chosen, nothing to add; seen but
        // not chosen, the user's choice to leave it off stands; neither, it is appended.
        if (!seen.contains(id) && !chosen) config.slimCategories.push_back(id);
    }
    // Recording all categories, not just the defaults, is what makes the switch-on happen once:
    // after a save, the next read finds each of them seen.
    config.seenCategories = ServiceCategory::allIDs();
}

/// The old defaults of the memory limits become the current ones.
void migrateLimits(Config& config) {
    // The match is by value alone and runs on every file read: 2048 becomes 5120 whoever wrote it,
    // while 4096 stays as it is.
    if (config.perSimMemoryLimitMB == 2048) config.perSimMemoryLimitMB = 5120;
    if (config.totalMemoryLimitMB == 8192) config.totalMemoryLimitMB = 16384;
}

}  // namespace

std::optional<Config> decodeConfig(const json& object) {
    std::string problem;
    return decodeConfig(object, problem);
}

std::optional<Config> decodeConfig(const json& object, std::string& problem) {
    if (!object.is_object()) {
        problem = "must hold one JSON object";
        return std::nullopt;
    }
    // Starts from the defaults, so a key missing from the object needs no handling of its own.
    // Keys that are not looked up below are ignored, not rejected.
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
    // One check after all the fields is enough because the first problem is kept. The partly
    // filled config is local and is dropped here, so callers get a complete one or nothing.
    if (!fields.ok()) {
        problem = fields.problem();
        return std::nullopt;
    }
    return config;
}

Config Config::load(const std::filesystem::path& file) {
    // Drops the source and the problem: a caller that must tell a missing file from a broken one
    // needs read instead.
    return read(file).config;
}

ConfigReading Config::read(const std::filesystem::path& file) {
    ConfigReading reading;
    const auto unusable = [&](const std::string& what) {
        reading.source = ConfigReading::Source::unusable;
        // reading.config is assigned only after every stage has succeeded, so the copy returned
        // here still holds the defaults, without any migration applied.
        reading.problem = file.string() + ": " + what + "; using the defaults until it is fixed";
        return reading;
    };
    // The user's own settings may be a link into their dotfiles; what it names must still be a
    // regular file, read without blocking.
    std::error_code error;
    // Looks at the entry itself without following a link. A link whose target is gone therefore
    // counts as present and is reported as unusable, where following it would make it look like a
    // missing file.
    const bool present = std::filesystem::symlink_status(file, error).type() !=
                         std::filesystem::file_type::not_found;
    const auto bytes = readRegularFile(file, FollowLinks::yes);
    if (!bytes) {
        // Having no settings file is not an error: the reading goes back untouched, with no
        // problem text.
        if (!present) return reading;
        return unusable("could not be read as a regular file");
    }
    std::string problem;
    const auto object = parseReporting(*bytes, problem);
    // After a parse failure decoding is skipped, and `problem` keeps the parser's message;
    // otherwise decodeConfig fills it. Either way it is set when config is empty.
    auto config = object ? decodeConfig(*object, problem) : std::nullopt;
    if (!config) return unusable(problem);
    // Taken from the raw JSON because the decoded config no longer shows whether the key was
    // there. contains must come first: operator[] on a const object requires the key to exist.
    const bool hadSeenCategories =
        object->contains("seenCategories") && !(*object)["seenCategories"].is_null();
    migrateCategories(*config, hadSeenCategories);
    migrateLimits(*config);
    reading.config = std::move(*config);
    reading.source = ConfigReading::Source::file;
    return reading;
}

std::error_code Config::save(const std::filesystem::path& file) const {
    // The support directory is ensured whichever path `file` names, and a failure there is
    // returned before anything is written.
    if (auto error = Paths::ensureSupportDir()) return error;
    return JSONFile::write(*this, file);
}

std::vector<std::string> Config::labelsToDisable() const {
    // A set, since a label may come from a category and from the audio list; the result holds it
    // once, in ascending order.
    std::set<std::string> labels;
    if (slimEnabled) {
        const std::set<std::string> keep(keepLabels.begin(), keepLabels.end());
        for (auto& label : ServiceCategory::labelsFor(slimCategories, keep)) labels.insert(label);
    }
    // Independent of slimEnabled, and keepLabels is not consulted: the audio labels are added
    // whole.
    if (suppressAudio) {
        for (const auto& label : ServiceCategory::audio().labels) labels.insert(label);
    }
    return {labels.begin(), labels.end()};
}

// The key names must match those decodeConfig looks up. A field written under another name, or
// missing here, would silently return to its default on the next read.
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
