/*
 * Derives host facts from the text files below /proc and /sys. For the core counts, `onlineCPUs`
 * gives each online logical CPU a core text and a rank, and `countCores` counts the distinct core
 * texts among the CPUs a query selects. The memory queries read /proc/meminfo and pick their lines
 * with `memInfo`. Nothing is cached between calls.
 */
#include "platform/host_info.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kettle::platform {

namespace {

// Copies until the end of the stream, because files in /proc report a size of 0. An empty file
// gives an empty text, not nothing.
std::optional<std::string> readText(const std::string& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

/// A kernel CPU list such as "0-3,8,10-11".
std::vector<int> parseCPUList(const std::string& text) {
    std::vector<int> cpus;
    std::istringstream stream(text);
    std::string range;
    while (std::getline(stream, range, ',')) {
        char* end = nullptr;
        const long first = std::strtol(range.c_str(), &end, 10);
        // An entry that does not start with a number is skipped, so a text holding only a newline
        // gives no CPUs.
        if (end == range.c_str()) continue;
        long last = first;
        if (*end == '-') last = std::strtol(end + 1, nullptr, 10);
        // "0-3,8" gives 0, 1, 2, 3 and 8. A reversed range gives nothing, and one range adds at
        // most 65536 CPUs.
        for (long cpu = first; cpu <= last && cpu - first < 65536; ++cpu) {
            cpus.push_back(static_cast<int>(cpu));
        }
    }
    return cpus;
}

/// One online logical CPU: which physical core it belongs to and how fast its kind of core is.
struct LogicalCPU {
    std::string core;  ///< the same text for all hardware threads of one core
    long rank = 0;     ///< higher is faster; equal for cores of one kind
};

std::string cpuDir(int cpu) {
    return "/sys/devices/system/cpu/cpu" + std::to_string(cpu);
}

/// The kind of each online CPU. Intel's hybrid parts list their performance and efficiency
/// cores under the two core PMUs; ARM and RISC-V machines give every CPU a relative capacity.
/// A CPU that reports neither makes every core one kind.
std::vector<LogicalCPU> onlineCPUs() {
    const auto online = readText("/sys/devices/system/cpu/online");
    if (!online) return {};
    const auto performance = readText("/sys/devices/cpu_core/cpus");
    const auto efficiency = readText("/sys/devices/cpu_atom/cpus");
    std::set<int> performanceSet, efficiencySet;
    // The split needs both lists; with just one of them both sets stay empty and the capacities
    // may decide instead.
    if (performance && efficiency) {
        for (int cpu : parseCPUList(*performance)) performanceSet.insert(cpu);
        for (int cpu : parseCPUList(*efficiency)) efficiencySet.insert(cpu);
    }

    std::vector<LogicalCPU> cpus;
    bool everyCapacityKnown = true;
    std::vector<long> capacities;
    for (int cpu : parseCPUList(*online)) {
        LogicalCPU entry;
        auto siblings = readText(cpuDir(cpu) + "/topology/core_cpus_list");
        if (!siblings) siblings = readText(cpuDir(cpu) + "/topology/thread_siblings_list");
        // Hardware threads of one core read the same sibling text, for example "0,4" for both CPU
        // 0 and CPU 4. Without either file the CPU counts as a core of its own.
        entry.core = siblings ? *siblings : "cpu" + std::to_string(cpu);
        if (const auto capacity = readText(cpuDir(cpu) + "/cpu_capacity")) {
            capacities.push_back(std::strtol(capacity->c_str(), nullptr, 10));
        } else {
            everyCapacityKnown = false;
            // The placeholder keeps `capacities` in step with `cpus`, which the loop below pairs
            // by index.
            capacities.push_back(0);
        }
        // On a hybrid CPU, a logical CPU in neither list keeps rank 0 and so forms a slower kind
        // below the other two.
        if (performanceSet.contains(cpu))
            entry.rank = 2;
        else if (efficiencySet.contains(cpu))
            entry.rank = 1;
        cpus.push_back(entry);
    }
    // Capacities count only when every CPU reports one, since a placeholder 0 would look like a
    // slower kind of core. The ranks from the performance list take precedence.
    if (performanceSet.empty() && everyCapacityKnown) {
        for (size_t i = 0; i < cpus.size(); ++i) cpus[i].rank = capacities[i];
    }
    return cpus;
}

std::optional<int32_t> countCores(const std::vector<LogicalCPU>& cpus,
                                  const std::function<bool(const LogicalCPU&)>& include) {
    // The set merges hardware threads: eight CPUs with four different core texts count as 4.
    std::set<std::string> cores;
    for (const auto& cpu : cpus) {
        if (include(cpu)) cores.insert(cpu.core);
    }
    if (cores.empty()) return std::nullopt;
    return static_cast<int32_t>(cores.size());
}

/// One value of /proc/meminfo ("MemTotal:       16318412 kB"), in bytes.
std::optional<int64_t> memInfo(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The colon has to follow the key directly, so "Active" would not match "Active(anon):".
        // The length check comes first to keep the index within the line.
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
            line[key.size()] != ':') {
            continue;
        }
        const char* value = line.c_str() + key.size() + 1;
        char* end = nullptr;
        const long long kilobytes = std::strtoll(value, &end, 10);
        if (end == value) return std::nullopt;
        // The example's 16318412 kB becomes 16710053888 bytes.
        return static_cast<int64_t>(kilobytes) * 1024;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int32_t> perfLevelPhysicalCores(int level) {
    const auto cpus = onlineCPUs();
    // Distinct ranks sorted from high to low make the position the level: capacities 1024 and 446
    // become levels 0 and 1. With a single kind, level 0 covers all cores and level 1 gives
    // nothing.
    std::set<long, std::greater<>> ranks;
    for (const auto& cpu : cpus) ranks.insert(cpu.rank);
    if (level < 0 || static_cast<size_t>(level) >= ranks.size()) return std::nullopt;
    const long rank = *std::next(ranks.begin(), level);
    return countCores(cpus, [rank](const LogicalCPU& cpu) { return cpu.rank == rank; });
}

std::optional<int32_t> physicalCores() {
    if (auto cores = countCores(onlineCPUs(), [](const LogicalCPU&) { return true; })) {
        return cores;
    }
    // Without a usable CPU list the number of online logical CPUs stands in, hardware threads
    // included.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online <= 0) return std::nullopt;
    return static_cast<int32_t>(online);
}

std::optional<int64_t> physicalMemoryBytes() {
    const auto text = readText("/proc/meminfo");
    return text ? memInfo(*text, "MemTotal") : std::nullopt;
}

std::optional<int32_t> memoryAvailablePercent() {
    const auto text = readText("/proc/meminfo");
    if (!text) return std::nullopt;
    const auto total = memInfo(*text, "MemTotal");
    const auto available = memInfo(*text, "MemAvailable");
    if (!total || !available || *total <= 0) return std::nullopt;
    // Multiplying before the integer division keeps the fraction, which is then rounded down: 6000
    // of 16000 gives 37. The total was checked above because it is the divisor.
    return static_cast<int32_t>(std::clamp<int64_t>(*available * 100 / *total, 0, 100));
}

std::optional<int64_t> swapUsedBytes() {
    const auto text = readText("/proc/meminfo");
    if (!text) return std::nullopt;
    const auto total = memInfo(*text, "SwapTotal");
    const auto free = memInfo(*text, "SwapFree");
    if (!total || !free) return std::nullopt;
    // A machine without swap has both values at 0 and gives 0, not an empty result.
    return std::max<int64_t>(*total - *free, 0);
}

}  // namespace kettle::platform
