/*
 * Keeps the record of warm simulators and stops or continues their process trees to match it. Each
 * change takes the lock, loads the whole list, edits one entry and saves the list, while plain
 * reads take no lock and rely on the file being replaced in one piece. A park or resume saves its
 * intermediate phase before the first signal, so if it dies midway the entry still says that
 * processes may be stopped. Recorded processes are checked by pid and start time before they are
 * continued, because a pid can be reused.
 */
#include "sim/warm_simulators.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/file_lock.h"
#include "base/json_file.h"
#include "base/process_snapshot.h"
#include "base/regular_file.h"
#include "base/time_format.h"
#include "platform/process_signal.h"

namespace kettle::WarmSimulators {

namespace {

namespace fs = std::filesystem;

struct PhaseName {
    Phase phase;
    std::string_view name;
};
constexpr PhaseName kPhases[] = {
    {Phase::wiping, "wiping"}, {Phase::ready, "ready"},       {Phase::parking, "parking"},
    {Phase::parked, "parked"}, {Phase::resuming, "resuming"}, {Phase::retiring, "retiring"},
};

/// How often a park looks again for processes that the tree started while it was being
/// stopped; the root is stopped last, so this settles at once in practice.
constexpr int kParkRounds = 4;

// The lock has a file of its own because a save replaces or removes warm.json, and a lock on that
// file would stay with the old one.
fs::path lockFile(const fs::path& home) {
    return home / "warm.json.lock";
}

double now() {
    return secondsSince1970(Clock::now());
}

/// The start is kept in whole microseconds since 1970.
nlohmann::json markJSON(const ProcessMark& mark) {
    // Near 1.7e9 seconds a double is exact to about 0.24 microseconds, so rounding finds the
    // intended microsecond where truncation could give the one before.
    return {{"pid", mark.pid}, {"start", static_cast<uint64_t>(std::llround(mark.started * 1e6))}};
}

std::optional<ProcessMark> markFrom(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto pid = json.find("pid");
    const auto start = json.find("start");
    // The JSON parser stores whole numbers without a minus sign as unsigned, so a negative or
    // fractional start is refused here.
    if (pid == json.end() || !pid->is_number_integer() || start == json.end() ||
        !start->is_number_unsigned()) {
        return std::nullopt;
    }
    const auto value = pid->get<int64_t>();
    // The range is checked before narrowing: 4294967297 would otherwise become pid 1. Zero and
    // negative numbers must not pass either, since POSIX kill takes them as process groups.
    if (value <= 0 || value > INT32_MAX) return std::nullopt;
    return ProcessMark{static_cast<int32_t>(value),
                       static_cast<double>(start->get<uint64_t>()) / 1e6};
}

nlohmann::json entryJSON(const Entry& entry) {
    nlohmann::json json = {
        {"udid", entry.udid}, {"phase", std::string(text(entry.phase))}, {"since", entry.since}};
    if (entry.actor) json["actor"] = markJSON(*entry.actor);
    if (entry.root) json["root"] = markJSON(*entry.root);
    if (!entry.stopped.empty()) {
        auto stopped = nlohmann::json::array();
        for (const auto& mark : entry.stopped) stopped.push_back(markJSON(mark));
        json["stopped"] = std::move(stopped);
    }
    return json;
}

std::optional<Entry> entryFrom(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto udid = json.find("udid");
    const auto phase = json.find("phase");
    const auto since = json.find("since");
    if (udid == json.end() || !udid->is_string() || phase == json.end() || !phase->is_string() ||
        since == json.end() || !since->is_number()) {
        return std::nullopt;
    }
    Entry entry;
    entry.udid = udid->get<std::string>();
    const auto named = phaseNamed(phase->get<std::string>());
    if (!named || entry.udid.empty() || entry.udid.size() > 64) return std::nullopt;
    entry.phase = *named;
    entry.since = since->get<double>();
    // A mark that does not decode leaves the field empty but keeps the entry. Without an actor, a
    // phase of more than one step then counts as stale.
    if (const auto actor = json.find("actor"); actor != json.end()) entry.actor = markFrom(*actor);
    if (const auto root = json.find("root"); root != json.end()) entry.root = markFrom(*root);
    if (const auto stopped = json.find("stopped"); stopped != json.end() && stopped->is_array()) {
        for (const auto& item : *stopped) {
            if (entry.stopped.size() >= maxStopped) break;
            if (auto mark = markFrom(item)) entry.stopped.push_back(*mark);
        }
    }
    return entry;
}

std::error_code save(const fs::path& home, const std::vector<Entry>& entries) {
    // No entries means no file. Removing a file that is already absent sets no error, so that
    // counts as saved.
    if (entries.empty()) {
        std::error_code error;
        fs::remove(file(home), error);
        return error;
    }
    auto list = nlohmann::json::array();
    for (const auto& entry : entries) list.push_back(entryJSON(entry));
    try {
        return JSONFile::write(nlohmann::json{{"simulators", std::move(list)}}, file(home));
    } catch (const nlohmann::json::exception&) {
        // Serialising a string that is not valid UTF-8 throws; as an error code it reaches the
        // callers like any other failed save.
        return std::make_error_code(std::errc::illegal_byte_sequence);
    }
}

bool phaseAmong(Phase phase, const std::vector<Phase>& phases) {
    return std::find(phases.begin(), phases.end(), phase) != phases.end();
}

std::vector<Entry>::iterator entryOf(std::vector<Entry>& entries, const std::string& udid) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const Entry& entry) { return entry.udid == udid; });
}

bool homeExists(const fs::path& home) {
    std::error_code error;
    return fs::is_directory(home, error);
}

/// An entry that begins `phase` now, by `actor` when it is a change of more than one step.
Entry begun(const std::string& udid, Phase phase, std::optional<ProcessMark> actor) {
    Entry entry;
    entry.udid = udid;
    entry.phase = phase;
    entry.since = now();
    entry.actor = actor;
    return entry;
}

/// Continues `marks` in order, each only while it is still the process that was stopped.
void continueAll(const std::vector<ProcessMark>& marks) {
    for (const auto& mark : marks) {
        if (runs(mark)) platform::continueProcess(mark.pid);
    }
}

}  // namespace

std::string_view text(Phase phase) {
    for (const auto& entry : kPhases) {
        if (entry.phase == phase) return entry.name;
    }
    // Reached only by a value outside the enum, since the table names each phase.
    return "ready";
}

std::optional<Phase> phaseNamed(std::string_view name) {
    for (const auto& entry : kPhases) {
        if (entry.name == name) return entry.phase;
    }
    return std::nullopt;
}

std::optional<ProcessMark> markOf(int32_t pid) {
    return ProcessAncestry::identify(pid);
}

ProcessMark self() {
    const auto own = ProcessAncestry::ownPid();
    // If this process cannot be identified, the mark still carries its pid, with 0 as the start.
    return markOf(own).value_or(ProcessMark{own, 0});
}

bool runs(const ProcessMark& mark) {
    const auto current = markOf(mark.pid);
    return current && ProcessAncestry::sameProcess(mark, *current);
}

bool isStale(const Entry& entry) {
    // These two phases are at rest and carry no actor, so a missing one means nothing here. In the
    // other phases it means that nobody is known to be finishing the change.
    if (entry.phase == Phase::ready || entry.phase == Phase::parked) return false;
    return !entry.actor || !runs(*entry.actor);
}

bool mayBeStopped(const Entry& entry) {
    // While parking some processes may already be stopped, and while resuming some may still be,
    // so both count like parked.
    return entry.phase == Phase::parking || entry.phase == Phase::parked ||
           entry.phase == Phase::resuming;
}

fs::path file(const fs::path& home) {
    return home / "warm.json";
}

std::vector<Entry> load(const fs::path& home) {
    const auto bytes = readRegularFile(file(home), FollowLinks::no, maxFileBytes);
    if (!bytes) return {};
    // With exceptions switched off, malformed text gives a discarded value, which the next line
    // turns into an empty list.
    const auto json = nlohmann::json::parse(*bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return {};
    const auto list = json.find("simulators");
    if (list == json.end() || !list->is_array()) return {};
    std::vector<Entry> entries;
    for (const auto& item : *list) {
        if (entries.size() >= maxEntries) break;
        auto entry = entryFrom(item);
        // The first entry for a UDID wins and later duplicates are dropped, so lookups by UDID
        // have one answer. The limit counts accepted entries, not items skipped.
        if (entry && entryOf(entries, entry->udid) == entries.end()) entries.push_back(*entry);
    }
    return entries;
}

std::optional<Entry> find(const fs::path& home, const std::string& udid) {
    auto entries = load(home);
    const auto found = entryOf(entries, udid);
    if (found == entries.end()) return std::nullopt;
    return *found;
}

std::set<std::string> parkedUDIDs(const fs::path& home) {
    std::set<std::string> parked;
    for (const auto& entry : load(home)) {
        if (mayBeStopped(entry)) parked.insert(entry.udid);
    }
    return parked;
}

bool mark(const fs::path& home, const std::string& udid, Phase phase,
          const std::vector<Phase>& from) {
    if (!homeExists(home)) return false;
    const auto lock = FileLock::onFile(lockFile(home));
    if (!lock.held()) return false;
    auto entries = load(home);
    auto found = entryOf(entries, udid);
    // With `from` given, a missing entry is refused as well; only an empty `from` lets a new entry
    // be added below.
    if (!from.empty() && (found == entries.end() || !phaseAmong(found->phase, from))) return false;
    if (found == entries.end()) {
        // A reader stops at this many entries, so one more would be saved but not loaded again.
        if (entries.size() >= maxEntries) return false;
        entries.push_back(begun(udid, phase, std::nullopt));
        found = entries.end() - 1;
    }
    // The entry is rebuilt from nothing, so a root and a list of stopped processes from an earlier
    // phase are dropped here; only a park fills them in.
    const bool oneStep = phase == Phase::ready || phase == Phase::parked;
    *found = begun(udid, phase, oneStep ? std::nullopt : std::optional(self()));
    // An error code converts to true on failure, hence the negation.
    return !save(home, entries);
}

bool forget(const fs::path& home, const std::string& udid, const std::vector<Phase>& from) {
    if (!homeExists(home)) return false;
    const auto lock = FileLock::onFile(lockFile(home));
    if (!lock.held()) return false;
    auto entries = load(home);
    const auto found = entryOf(entries, udid);
    // An absent entry counts as forgotten even when `from` is given.
    if (found == entries.end()) return true;
    if (!from.empty() && !phaseAmong(found->phase, from)) return false;
    entries.erase(found);
    return !save(home, entries);
}

bool park(const fs::path& home, const std::string& udid, int32_t launchdSim) {
    if (!homeExists(home)) return false;
    const auto lock = FileLock::onFile(lockFile(home));
    if (!lock.held()) return false;
    auto entries = load(home);
    auto found = entryOf(entries, udid);
    const auto root = markOf(launchdSim);
    if (found == entries.end() || found->phase != Phase::ready || !root) return false;

    // Written before the first signal: a park cut short leaves a record that says so.
    *found = begun(udid, Phase::parking, self());
    // The root is saved together with the parking phase, so a later resume can find the tree even
    // if this park never gets to save its list of stopped processes.
    found->root = root;
    if (save(home, entries)) return false;

    // Leaves first, so that no parent sees a child stop under it and no stopped parent misses
    // the end of a child; the tree is read again until a round finds nothing new to stop.
    std::vector<ProcessMark> stopped;
    std::set<int32_t> done;
    for (int round = 0; round < kParkRounds; ++round) {
        const auto snapshot = ProcessSnapshot::capture({});
        auto tree = snapshot.tree(launchdSim);
        // A tree read as 100, 101, 102, parents first, is stopped as 102, 101, 100; the reversal
        // after the loop gives 100, 101, 102 for the resume.
        std::reverse(tree.begin(), tree.end());
        bool more = false;
        for (const int32_t pid : tree) {
            if (done.contains(pid) || stopped.size() >= maxStopped) continue;
            const auto member = markOf(pid);
            // The mark is read before the stop, so that the resume can recognise the process. The
            // root must also be the one identified at the start, in case its pid has passed to
            // another process.
            if (!member || (pid == launchdSim && *member != *root)) continue;
            // A process that could not be stopped stays out of `done`, so a further round tries it
            // again.
            if (!platform::stopProcess(pid)) continue;
            done.insert(pid);
            stopped.push_back(*member);
            more = true;
        }
        if (!more) break;
    }
    std::reverse(stopped.begin(), stopped.end());  // root first, the order of a resume
    found->phase = Phase::parked;
    found->actor.reset();
    found->stopped = stopped;
    if (!save(home, entries)) return true;
    // Not recorded as parked: nobody would know to continue it.
    continueAll(stopped);
    return false;
}

bool resume(const fs::path& home, const std::string& udid) {
    if (!homeExists(home)) return true;
    const auto lock = FileLock::onFile(lockFile(home));
    if (!lock.held()) return false;
    auto entries = load(home);
    auto found = entryOf(entries, udid);
    // An entry in any other phase has nothing to continue, so this is success, not failure.
    if (found == entries.end() || !mayBeStopped(*found)) return true;
    found->phase = Phase::resuming;
    // This process takes over as actor, also from one that died. The root and the stopped list
    // stay in the saved entry, so the next resume can start again if this one is cut short.
    found->actor = self();
    found->since = now();
    if (save(home, entries)) return false;

    // Root first, so that no child runs on under a parent that cannot yet see it; then
    // whatever the root's tree holds now, which a resume cut short may have left stopped.
    continueAll(found->stopped);
    // A park cut short has a root but no stopped list, because the list is saved only at its end;
    // walking the live tree reaches those processes. The root's identity is checked first, since
    // its pid could now lead to an unrelated tree.
    if (found->root && runs(*found->root)) {
        const auto snapshot = ProcessSnapshot::capture({});
        for (const int32_t pid : snapshot.tree(found->root->pid)) platform::continueProcess(pid);
    }
    *found = begun(udid, Phase::ready, std::nullopt);
    // If this save fails the entry stays in resuming although its processes were continued, and a
    // later resume repeats the same steps.
    return !save(home, entries);
}

}  // namespace kettle::WarmSimulators
