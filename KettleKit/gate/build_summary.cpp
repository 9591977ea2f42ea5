/*
 * Gathers the gate's counts, holders and waiting builds into one JSON summary and turns such a
 * summary into text. builds takes the limits from the configuration and passes them to summary,
 * which joins the counts from status with the entries from occupancy. The text functions work from
 * the JSON alone and share nothing with summary but its key names, so a renamed key must change on
 * both sides. They read fields through helpers that replace missing or mistyped values with
 * defaults instead of throwing.
 */
#include "gate/build_summary.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/progress_reporter.h"
#include "base/time_format.h"
#include "gate/build_slots.h"
#include "gate/effective_build_limits.h"
#include "gate/gate_occupancy.h"
#include "platform/home_directory.h"
#include "settings/config.h"
#include "settings/paths.h"

namespace kettle::BuildGate {

namespace {

std::string number(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return "0";
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return "0";
    // Fractions are dumped as JSON, so 2.5 prints as "2.5" and is not cut to 2.
    if (found->is_number_float()) return found->dump();
    // The library stores unsigned and signed integers apart; reading each as its own type keeps
    // values above the int64_t maximum and negative ones intact.
    return found->is_number_unsigned() ? std::to_string(found->get<uint64_t>())
                                       : std::to_string(found->get<int64_t>());
}

std::string text(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return "";
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

/// The record's facts under the summary's keys: "tool", "folder", "since" (ISO 8601) and
/// "seconds" (how long it has held its slot or waited).
void addRecord(nlohmann::json& entry, const EntrantRecord& record, int64_t nowMicros) {
    entry["tool"] = toolName(record.tool);
    entry["folder"] = record.folder;
    entry["since"] = iso8601(TimePoint(std::chrono::duration_cast<Clock::duration>(
        std::chrono::microseconds(record.sinceMicros))));
    // Whole seconds, rounded down: 192,500,000 microseconds give 192, shown as 3m12s. A start
    // later than now, as after the clock is set back, gives 0 and not a negative time.
    entry["seconds"] = std::max<int64_t>((nowMicros - record.sinceMicros) / 1'000'000, 0);
}

/// "swift in ~/src/app (3m12s)" from a summary entry, or "pid 4242" when it has no record.
std::string entryText(const nlohmann::json& entry, const std::filesystem::path& home) {
    const auto tool = text(entry, "tool");
    // addRecord writes "tool" along with the other facts, so its absence marks an entry without a
    // record.
    if (tool.empty()) return "pid " + number(entry, "pid");
    std::string out = displayFolder(tool, {});
    const auto folder = text(entry, "folder");
    if (!folder.empty()) out += " in " + displayFolder(folder, home);
    const auto seconds = entry.is_object() ? entry.find("seconds") : entry.end();
    if (seconds != entry.end() && seconds->is_number_integer()) {
        out += " (" + elapsedText(std::chrono::seconds(seconds->get<int64_t>())) + ")";
    }
    return out + ", pid " + number(entry, "pid");
}

// The pointer refers into `summary` and is valid only while that object lives unchanged. Null
// stands for a missing key or a value that is no array, and whoText then leaves that section out.
const nlohmann::json* list(const nlohmann::json& summary, const char* key) {
    const auto found = summary.is_object() ? summary.find(key) : summary.end();
    return found != summary.end() && found->is_array() ? &*found : nullptr;
}

}  // namespace

nlohmann::json summary(const Limits& limits) {
    // The counts and the entries come from two separate readings, so a build that starts or ends
    // in between can make "running" differ from the length of "holders".
    const auto counts = status(limits.slots);
    const auto present = occupancy(limits.slots);
    // One reading of the time serves all entries, so their "seconds" can be compared with each
    // other.
    const auto now = nowMicros();
    auto list = nlohmann::json::array();
    auto holders = nlohmann::json::array();
    for (const auto& holder : present.holders) {
        const auto& build = holder.slot.build;
        list.push_back({{"pid", build.pid}, {"command", build.command}});
        auto entry = nlohmann::json{{"slot", holder.slot.index}, {"pid", build.pid}};
        // Without a record the entry has just "slot" and "pid", which entryText prints as "pid N".
        if (holder.record) addRecord(entry, *holder.record, now);
        holders.push_back(std::move(entry));
    }
    auto queued = nlohmann::json::array();
    for (const auto& waiter : present.waiting) {
        auto entry = nlohmann::json{{"pid", waiter.pid}};
        addRecord(entry, waiter, now);
        queued.push_back(std::move(entry));
    }
    return {{"slots", limits.slots},
            {"jobs_per_build", limits.jobs},
            {"running", counts.running},
            {"waiting", counts.waiting},
            {"builds", std::move(list)},
            {"holders", std::move(holders)},
            {"queued_builds", std::move(queued)}};
}

nlohmann::json builds() {
    return summary(effectiveBuildLimits(Config::load(Paths::config())));
}

std::string summaryText(const nlohmann::json& summary) {
    // The home folder is looked up here, so whoText takes it as an argument.
    return countsText(summary) + whoText(summary, platform::homeDirectory());
}

std::string countsText(const nlohmann::json& summary) {
    // Reads like "1 of 2 build slots busy · 0 queued · 4 compile tasks per build".
    std::string out = number(summary, "running") + " of " + number(summary, "slots") +
                      " build slots busy \u00b7 " + number(summary, "waiting") + " queued \u00b7 " +
                      number(summary, "jobs_per_build") + " compile tasks per build\n";
    const auto found = summary.is_object() ? summary.find("builds") : summary.end();
    if (found == summary.end() || !found->is_array()) return out;
    for (const auto& build : *found) {
        out += "  pid " + number(build, "pid") + "  " + text(build, "command") + "\n";
    }
    return out;
}

std::string whoText(const nlohmann::json& summary, const std::filesystem::path& home) {
    std::string out;
    if (const auto* holders = list(summary, "holders")) {
        for (const auto& holder : *holders) {
            out += "  slot " + number(holder, "slot") + ": " + entryText(holder, home) + "\n";
        }
    }
    if (const auto* queued = list(summary, "queued_builds")) {
        // Places come from the position in the array and start at 1, while slot numbers are
        // printed as stored and start at 0.
        size_t place = 0;
        for (const auto& waiter : *queued) {
            out += "  queued " + std::to_string(++place) + ": " + entryText(waiter, home) + "\n";
        }
    }
    return out;
}

}  // namespace kettle::BuildGate
