/*
 * Takes a snapshot in two passes: capture first reads a record for each listed pid and lets the
 * constructor index children by ppid, then walks that index to find which processes need a
 * footprint. Only capture writes to procs_ after construction, before it hands the snapshot out.
 */
#include "base/process_snapshot.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "base/utf8.h"
#include "platform/process_info.h"

namespace kettle {

namespace {

/// ticks × numer ÷ denom without overflowing for any realistic CPU time.
uint64_t nanoseconds(uint64_t ticks, platform::CPUTimebase base) {
    // Splitting off the remainder keeps the products small: 10 ticks at 125/3 give 3 * 125 + 1 *
    // 125 / 3 = 375 + 41 = 416, as 1250 / 3 does.
    return ticks / base.denom * base.numer + ticks % base.denom * base.numer / base.denom;
}

/// The time base never changes while the machine runs: read it once per process.
platform::CPUTimebase timebase() {
    static const platform::CPUTimebase base = [] {
        auto read = platform::cpuTimebase();
        // nanoseconds divides by denom, so a reading with a zero is replaced by a
        // default-constructed one.
        if (read.numer == 0 || read.denom == 0) read = {};
        return read;
    }();
    return base;
}

ProcInfo procInfo(int32_t pid, const platform::ProcessRecord& record) {
    ProcInfo info;
    info.pid = pid;
    info.ppid = record.ppid;
    info.name = decodeUTF8Lossy(record.longName);
    if (info.name.empty()) info.name = decodeUTF8Lossy(record.shortName);
    if (record.hasCPUTime) info.cpuNanos = nanoseconds(record.cpuTicks, timebase());
    if (record.startSeconds != 0) {
        info.startTime = TimePoint(std::chrono::duration_cast<Clock::duration>(
            std::chrono::seconds(record.startSeconds) +
            std::chrono::microseconds(record.startMicroseconds)));
    }
    return info;
}

}  // namespace

ProcessSnapshot::ProcessSnapshot(TimePoint taken, ProcMap procs)
    : taken_(taken), procs_(std::move(procs)) {
    // Distinct parents cannot outnumber processes, so filling the map needs no rehash.
    children_.reserve(procs_.size());
    for (const auto& [pid, info] : procs_) children_[info.ppid].push_back(pid);
}

ProcessSnapshot ProcessSnapshot::capture(const std::vector<int32_t>& footprintRoots) {
    const auto pids = platform::listAllPids();
    ProcMap procs;
    procs.reserve(pids.size());
    for (const int32_t pid : pids) {
        if (pid <= 0) continue;
        // A process may end between the listing and this read; it is then left out.
        if (const auto record = platform::readProcess(pid))
            procs.emplace(pid, procInfo(pid, *record));
    }
    ProcessSnapshot snapshot(Clock::now(), std::move(procs));
    // The trees are known only once every parent is: the footprints come second.
    for (const int32_t pid : snapshot.trees(footprintRoots)) {
        if (const auto bytes = platform::readFootprint(pid)) {
            // trees returns only pids found in procs_, so at cannot throw; a count above INT64_MAX
            // is clamped to fit.
            snapshot.procs_.at(pid).footprint =
                static_cast<int64_t>(std::min<uint64_t>(*bytes, INT64_MAX));
        }
    }
    return snapshot;
}

std::vector<int32_t> ProcessSnapshot::tree(int32_t root) const {
    std::vector<int32_t> result;
    std::vector<int32_t> stack{root};
    std::unordered_set<int32_t> visited;
    while (!stack.empty()) {
        const int32_t pid = stack.back();
        stack.pop_back();
        // Stops a loop in the parent links, such as a process that is its own parent, from running
        // forever.
        if (!visited.insert(pid).second) continue;
        if (procs_.contains(pid)) result.push_back(pid);
        if (const auto it = children_.find(pid); it != children_.end()) {
            stack.insert(stack.end(), it->second.begin(), it->second.end());
        }
    }
    return result;
}

std::vector<int32_t> ProcessSnapshot::trees(const std::vector<int32_t>& roots) const {
    std::unordered_set<int32_t> members;
    for (const int32_t root : roots) {
        for (const int32_t pid : tree(root)) members.insert(pid);
    }
    return {members.begin(), members.end()};
}

}  // namespace kettle
