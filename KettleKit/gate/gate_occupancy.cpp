/*
 * Joins the slots that takenSlots reports with the records entrants leave in the state folder into
 * one snapshot of the gate. occupancy() sorts the waiters, and waitingAhead depends on that order.
 * The describe functions turn single entries into text; the caller passes in the time, so one
 * message can measure all its ages from the same moment.
 */
#include "gate/gate_occupancy.h"

#include <algorithm>
#include <chrono>

#include "base/progress_reporter.h"

namespace kettle::BuildGate {

namespace {

/// More waiters than any Mac runs builds at once; a folder full of records costs no more.
constexpr size_t waiterLimit = 256;

std::vector<EntrantRecord> liveWaiters() {
    std::vector<EntrantRecord> waiting;
    std::error_code error;
    // A missing folder or a failed step ends the loop through `error`; the waiters found so far
    // are still returned. The limit counts live records, not folder entries.
    for (std::filesystem::directory_iterator it(stateDir(), error), end;
         !error && it != end && waiting.size() < waiterLimit; it.increment(error)) {
        const auto pid = waiterPid(it->path().filename().string());
        if (!pid) continue;
        auto record = readLiveRecord(it->path());
        // A record under another pid's name is someone's mistake, not a waiter.
        if (record && record->pid == *pid) waiting.push_back(std::move(*record));
    }
    return waiting;
}

std::string since(int64_t startMicros, int64_t nowMicros) {
    return elapsedText(std::chrono::seconds((nowMicros - startMicros) / 1'000'000));
}

std::string describe(const EntrantRecord& record, int64_t nowMicros,
                     const std::filesystem::path& home) {
    std::string text(toolName(record.tool));
    if (!record.folder.empty()) text += " in " + displayFolder(record.folder, home);
    return text + " (" + since(record.sinceMicros, nowMicros) + ")";
}

}  // namespace

Occupancy occupancy(int64_t slots) {
    Occupancy result;
    for (auto& slot : takenSlots(slots)) {
        auto record = readLiveRecord(holderFile(slot.index));
        // The slot's own line decides who holds it: a record naming another pid is dropped, and
        // the holder is then described from the line alone.
        if (record && record->pid != slot.build.pid) record.reset();
        result.holders.push_back({std::move(slot), std::move(record)});
    }
    result.waiting = liveWaiters();
    sortByArrival(result.waiting);
    return result;
}

void sortByArrival(std::vector<EntrantRecord>& waiting) {
    std::sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
        return a.sinceMicros != b.sinceMicros ? a.sinceMicros < b.sinceMicros : a.pid < b.pid;
    });
}

size_t waitingAhead(const Occupancy& occupancy, int32_t pid) {
    const auto own = std::find_if(occupancy.waiting.begin(), occupancy.waiting.end(),
                                  [&](const EntrantRecord& waiter) { return waiter.pid == pid; });
    // The index in the sorted list is the count of earlier arrivals: for pids 40, 41, 42 in that
    // order, 42 gives 2.
    return static_cast<size_t>(own - occupancy.waiting.begin());
}

std::string displayFolder(const std::string& folder, const std::filesystem::path& home) {
    std::string shown = folder;
    const std::string prefix = home.string();
    // The match must end at a path boundary: with home /Users/me, /Users/me/app becomes ~/app but
    // /Users/mel stays whole.
    if (!prefix.empty() && prefix != "/" && folder.starts_with(prefix) &&
        (folder.size() == prefix.size() || folder[prefix.size()] == '/')) {
        shown = "~" + folder.substr(prefix.size());
    }
    // Without the unsigned cast, UTF-8 bytes above 0x7f would be negative where char is signed,
    // and accented names would turn into question marks.
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return shown;
}

std::string describeHolder(const Holder& holder, int64_t nowMicros,
                           const std::filesystem::path& home) {
    if (holder.record) return describe(*holder.record, nowMicros, home);
    const auto& line = holder.slot.build;
    const auto word = line.command.substr(0, line.command.find(' '));
    // The empty home turns off the "~" shortening, leaving just the replacement of control
    // characters.
    if (line.pid <= 0) return word.empty() ? "a build" : displayFolder(word, {});
    return (word.empty() ? "a build" : displayFolder(word, {})) + " (pid " +
           std::to_string(line.pid) + ")";
}

std::string describeWaiter(const EntrantRecord& waiter, int64_t nowMicros,
                           const std::filesystem::path& home) {
    return describe(waiter, nowMicros, home);
}

}  // namespace kettle::BuildGate
