#include "runtimes/runtime_swap.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/decimal.h"
#include "base/text_scanner.h"
#include "platform/tool_paths.h"
#include "sim/simctl.h"
#include "sim/simctl_command.h"

namespace kettle::RuntimeSwap {

namespace {

std::string trimmed(const std::string& text) {
    constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

std::string targetVersion(const SwapPlan& plan) {
    return "iOS " + plan.target.version;
}

/// Deletes the simulator and creates its replacement; false when a step failed.
bool replaceOne(const SwapPlan& plan, const SwapPlan::Move& move, const LogFunction& log) {
    Simctl::run(Simctl::Op::shutdown(move.udid, move.deviceSet));
    const auto deleted = Simctl::run(Simctl::Op::remove(move.udid, move.deviceSet));
    if (deleted.status != 0) {
        log(move.name + ": couldn\u2019t delete: " + deleted.stderrText);
        return false;
    }
    const auto created = Simctl::run(Simctl::Op::create(move.name, *move.toDeviceTypeID,
                                                        plan.target.identifier, move.deviceSet));
    if (created.status != 0) {
        log(move.name +
            ": deleted, but couldn\u2019t create its replacement: " + created.stderrText);
        return false;
    }
    log(move.name + ": now " + move.toDeviceTypeName.value_or(*move.toDeviceTypeID) + " on " +
        plan.target.name + " (" + trimmed(created.stdoutText) + ")");
    return true;
}

/// The disk image key of `simctl runtime list -j` whose runtimeIdentifier is `runtimeID`.
std::optional<std::string> imageKey(const std::string& runtimeID) {
    const auto listed = Simctl::run(Simctl::Op::runtimeList());
    const auto images = nlohmann::json::parse(listed.stdoutText, nullptr, false);
    if (!images.is_object()) return std::nullopt;
    for (const auto& [key, image] : images.items()) {
        if (!image.is_object()) return std::nullopt;
    }
    for (const auto& [key, image] : images.items()) {
        const auto id = image.find("runtimeIdentifier");
        if (id != image.end() && id->is_string() && *id == runtimeID) return key;
    }
    return std::nullopt;
}

/// The simulators of every set that could be listed, and the sets that could not.
struct Census {
    std::vector<Device> devices;
    std::vector<std::string> unlistedSets;
};

/// True when a `simctl list devices -j` answer that gave no device really lists none (every
/// runtime's group empty), rather than being unreadable.
bool listsNoDevice(const std::string& answer) {
    const auto json = nlohmann::json::parse(answer, nullptr, false);
    if (!json.is_object()) return false;
    const auto groups = json.find("devices");
    if (groups == json.end() || !groups->is_object()) return false;
    return std::all_of(groups->begin(), groups->end(), [](const nlohmann::json& group) {
        return group.is_array() && group.empty();
    });
}

/// The sets to look in before deleting a runtime: the default set, Xcode's "testing" set, the
/// sets the plan's devices were listed from and the sets of its moves, each once.
std::vector<std::string> setsToCheck(const SwapPlan& plan,
                                     const std::vector<std::string>& extraSets) {
    std::vector<std::string> sets{"default", "testing"};
    const auto add = [&](const std::string& set) {
        if (!set.empty() && std::find(sets.begin(), sets.end(), set) == sets.end()) {
            sets.push_back(set);
        }
    };
    for (const auto& set : extraSets) add(set);
    for (const auto& move : plan.moves) add(move.deviceSet);
    return sets;
}

Census census(const std::vector<std::string>& sets) {
    Census result;
    for (const auto& set : sets) {
        const auto listed = Simctl::run(Simctl::Op::listDevices(set));
        const bool answered = listed.status == 0 && !listed.timedOut;
        auto devices =
            answered ? Simctl::parseDeviceList(listed.stdoutText, set) : std::vector<Device>();
        if (!answered || (devices.empty() && !listsNoDevice(listed.stdoutText))) {
            result.unlistedSets.push_back(set);
            continue;
        }
        result.devices.insert(result.devices.end(), std::make_move_iterator(devices.begin()),
                              std::make_move_iterator(devices.end()));
    }
    return result;
}

/// Deletes the affected runtimes no simulator uses any more; false when a delete failed. A
/// runtime is kept while any set could not be listed: one of its simulators could be on it,
/// and a simulator whose runtime is gone no longer boots.
bool deleteUnusedRuntimes(const SwapPlan& plan, const std::vector<std::string>& extraSets,
                          const LogFunction& log) {
    bool ok = true;
    const auto found = census(setsToCheck(plan, extraSets));
    for (const auto& runtimeID : plan.affectedRuntimes) {
        const auto pretty = Simctl::prettyRuntime(runtimeID);
        const bool used =
            std::any_of(found.devices.begin(), found.devices.end(),
                        [&](const Device& device) { return device.runtimeID == runtimeID; });
        if (used) {
            log(pretty + " kept: simulators still use it");
            continue;
        }
        if (!found.unlistedSets.empty()) {
            log(pretty + " kept: couldn\u2019t list the simulators of " +
                found.unlistedSets.front());
            ok = false;
            continue;
        }
        const auto key = imageKey(runtimeID);
        if (!key) continue;
        const auto deleted = Simctl::run(Simctl::Op::runtimeDelete(*key));
        if (deleted.status == 0) {
            log("Deleted the " + pretty + " runtime");
        } else {
            log("Couldn\u2019t delete " + pretty + ": " + deleted.stderrText);
            ok = false;
        }
    }
    return ok;
}

}  // namespace

bool replace(const SwapPlan& plan, const std::set<std::string>& udids, bool deleteRuntimes,
             bool keepDuos, const std::vector<std::string>& extraSets, const LogFunction& log) {
    bool ok = true;
    if (keepDuos) {
        for (const auto& move : plan.moves) {
            if (move.isDuo && udids.contains(move.udid)) {
                log(move.name + ": kept on " + move.fromRuntime + "; " + targetVersion(plan) +
                    " has no iPhone Duo");
            }
        }
    }
    for (const auto& move : plan.moves) {
        if (!udids.contains(move.udid) || (move.isDuo && keepDuos)) continue;
        if (!move.toDeviceTypeID) {
            log(move.name + ": no " + targetVersion(plan) + " model; left as it is");
            continue;
        }
        ok = replaceOne(plan, move, log) && ok;
    }
    if (deleteRuntimes) ok = deleteUnusedRuntimes(plan, extraSets, log) && ok;
    return ok;
}

ShellResult download(const std::string& version, const ProgressFunction& progress) {
    return Shell::stream(platform::tools().xcrun,
                         {"xcodebuild", "-downloadPlatform", "iOS", "-buildVersion", version,
                          "-architectureVariant", "arm64"},
                         kDownloadTimeout, [&](const std::string& line) {
                             const auto number = percent(line);
                             progress(number ? *number / 100 : -1, line);
                         });
}

std::optional<double> percent(std::string_view line) {
    // A match cannot start inside a run of digits whose first digit starts none: the run ends at
    // the same place. So each run is tried once, and its fraction digits begin the next run.
    TextScanner scan(line);
    while (scan.skipTo(isASCIIDigit)) {
        const auto start = scan.position();
        scan.span(isASCIIDigit);
        TextScanner ahead = scan;
        if (ahead.skip("%") ||
            (ahead.skip(".") && !ahead.span(isASCIIDigit).empty() && ahead.skip("%"))) {
            auto number = ahead.since(start);
            number.remove_suffix(1);
            return parseDecimalNumber(number);
        }
    }
    return std::nullopt;
}

}  // namespace kettle::RuntimeSwap
