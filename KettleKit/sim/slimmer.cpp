/*
 * Switches launchd services off and on in one simulator by comparing, acting and reading back.
 * Both passes start from the set of disabled labels that simctl reports and send launchctl
 * commands only for labels that differ from the goal. They then read the set again and build the
 * result from it; the outcome of a single command is not looked at, so a failed one shows up only
 * as a label left over. The commands run on a small crew of threads, which is joined before the
 * second reading.
 */
#include "sim/slimmer.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "settings/service_category.h"
#include "sim/simctl.h"

namespace kettle::Slimmer {

namespace {

bool isManaged(const std::string& label) {
    return ServiceCategory::managedLabels().contains(label);
}

/// The labels of `wanted` that `disabled` lacks, in the order of `wanted`.
std::vector<std::string> notDisabled(const std::vector<std::string>& wanted,
                                     const std::set<std::string>& disabled) {
    std::vector<std::string> result;
    for (const auto& label : wanted) {
        if (!disabled.contains(label)) result.push_back(label);
    }
    return result;
}

/// The managed labels of `disabled`, sorted (a set iterates in order).
std::vector<std::string> managedAmong(const std::set<std::string>& disabled) {
    std::vector<std::string> result;
    for (const auto& label : disabled) {
        if (isManaged(label)) result.push_back(label);
    }
    return result;
}

void runLabelCommand(const std::string& udid, const std::string& set, const char* verb,
                     const std::string& label) {
    Simctl::launchctl(udid, set, {verb, "system/" + label});
}

}  // namespace

SlimResult slim(const std::string& udid, const std::string& set,
                const std::vector<std::string>& labels, const LogFunction& log) {
    std::vector<std::string> wanted;
    std::copy_if(labels.begin(), labels.end(), std::back_inserter(wanted), isManaged);
    const auto before = Simctl::disabledLabels(udid, set);
    if (!before) return {wanted, "could not read launchd overrides (simulator still settling?)"};
    const auto missing = notDisabled(wanted, *before);
    if (missing.empty()) return {};
    if (log) log(udid + ": disabling " + std::to_string(missing.size()) + " services");
    forEachConcurrently(missing, [&](const std::string& label) {
        // Both commands run in one body call, so for each label the override is in place before
        // its service is removed; different labels may interleave freely.
        runLabelCommand(udid, set, "disable", label);
        runLabelCommand(udid, set, "bootout", label);
    });
    const auto after = Simctl::disabledLabels(udid, set);
    if (!after) return {missing, "could not read launchd overrides back"};
    // Compared with all of `wanted`, not just `missing`, so a label that lost its override in the
    // meantime is reported too.
    auto stillMissing = notDisabled(wanted, *after);
    if (stillMissing.empty()) return {};
    // Counted before the move: braces evaluate left to right, so the size would be read from an
    // emptied vector.
    const auto count = stillMissing.size();
    return {std::move(stillMissing), std::to_string(count) + " overrides did not take"};
}

SlimResult unslim(const std::string& udid, const std::string& set) {
    const auto before = Simctl::disabledLabels(udid, set);
    if (!before) return {{}, "could not read launchd overrides"};
    forEachConcurrently(managedAmong(*before), [&](const std::string& label) {
        runLabelCommand(udid, set, "enable", label);
    });
    auto still = managedAmong(Simctl::disabledLabels(udid, set).value_or(std::set<std::string>{}));
    if (still.empty()) return {};
    const auto count = still.size();
    return {std::move(still), std::to_string(count) + " overrides still set"};
}

void forEachConcurrently(const std::vector<std::string>& items,
                         const std::function<void(const std::string&)>& body) {
    // A fixed crew of at most eight workers taking the items in order: the same bound as a
    // semaphore of eight permits, without a thread per item.
    std::atomic<size_t> next{0};
    auto work = [&] {
        // The atomic increment gives each index to one worker. Each worker stops on its first
        // index past the end, so three items and three workers leave `next` at 6.
        for (size_t at = next++; at < items.size(); at = next++) body(items[at]);
    };
    std::vector<std::thread> crew;
    const size_t size = std::min(kMaxInFlight, items.size());
    try {
        for (size_t i = 0; i < size; ++i) crew.emplace_back(work);
    } catch (const std::system_error&) {
        work();  // no more threads to be had: this one takes its share
    }
    // The threads use `next`, `work` and `body` by reference, so they must end before this frame
    // does; destroying a joinable thread would also terminate the program.
    for (auto& worker : crew) worker.join();
}

}  // namespace kettle::Slimmer
