/*
 * Compares what a pass measured with the configured limits and returns warnings and the simulators
 * to shut down; acting on them is left to the caller. A limit of zero or less switches its check
 * off. Excluded simulators still count towards the totals and can raise alerts, but they cannot
 * become victims, because both choosers draw from the same filtered list. That list holds pointers
 * into the caller's vector, and the chosen simulators are copied out, so the results do not depend
 * on it afterwards.
 */
#include "governor/policy.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>

#include "governor/format.h"

namespace kettle::Policy {

// The division rounds down: 36 GiB gives 4, and 64 GiB or more gives 8. At exactly 16 GiB the
// division takes over and also gives 2, so the two rules meet without a jump.
int64_t recommendedMaxSimulators(const MachineInfo& machine) {
    constexpr int64_t gibibyte = 1'073'741'824;
    if (machine.memoryBytes < 16 * gibibyte) return 2;
    return std::min<int64_t>(machine.memoryBytes / (8 * gibibyte), 8);
}

namespace {

constexpr int64_t bytesPerMB = 1'048'576;

/// A limit in MB as bytes. Limits too large for a 64-bit byte count are clamped to the largest
/// one, which no simulator can exceed.
int64_t limitBytes(int64_t megabytes) {
    // Dividing the maximum, rather than multiplying the limit, keeps the test itself from
    // overflowing. Up to 8,796,093,022,207 MB the product still fits.
    if (megabytes > std::numeric_limits<int64_t>::max() / bytesPerMB) {
        return std::numeric_limits<int64_t>::max();
    }
    return megabytes * bytesPerMB;
}

// A sum that does not fit becomes the largest value. If it wrapped to a negative one, an exceeded
// total would look like a small one.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<int64_t>::max() : sum;
}

// Keeps the order of `sims`, which the tie rules of both choosers rely on. The pointers are valid
// only while that vector lives and is not changed.
std::vector<const SimulatorState*> candidates(const Config& config,
                                              const std::vector<SimulatorState>& sims) {
    const std::set<std::string> excluded(config.excludedUDIDs.begin(), config.excludedUDIDs.end());
    std::vector<const SimulatorState*> result;
    for (const auto& sim : sims) {
        if (!excluded.contains(sim.udid)) result.push_back(&sim);
    }
    return result;
}

// An absent value means not parked.
bool isParked(const SimulatorState* sim) {
    return sim->parked.value_or(false);
}

}  // namespace

std::vector<LimitAlert> alerts(const Config& config, const std::vector<SimulatorState>& sims) {
    using Kind = LimitAlert::Kind;
    std::vector<LimitAlert> result;
    if (config.perSimMemoryLimitMB > 0) {
        const int64_t limit = limitBytes(config.perSimMemoryLimitMB);
        for (const auto& sim : sims) {
            // Using exactly the limit is still allowed; only more than it raises an alert.
            if (sim.memoryBytes <= limit) continue;
            result.push_back(
                {Kind::simMemory, sim.name + " is using " + Format::bytes(sim.memoryBytes) +
                                      ", more than the " +
                                      Format::megabytes(config.perSimMemoryLimitMB) + " you set."});
        }
    }
    if (config.totalMemoryLimitMB > 0) {
        int64_t total = 0;
        for (const auto& sim : sims) total = saturatingAdd(total, sim.memoryBytes);
        if (total > limitBytes(config.totalMemoryLimitMB)) {
            result.push_back({Kind::totalMemory, "Simulators are using " + Format::bytes(total) +
                                                     " together, more than the " +
                                                     Format::megabytes(config.totalMemoryLimitMB) +
                                                     " you set."});
        }
    }
    const auto count = static_cast<int64_t>(sims.size());
    if (config.maxBootedSimulators > 0 && count > config.maxBootedSimulators) {
        result.push_back(
            {Kind::tooMany, std::to_string(count) + " simulators are running, more than the " +
                                std::to_string(config.maxBootedSimulators) + " you set."});
    }
    for (const auto& sim : sims) {
        if (sim.slim != SlimStatus::failed) continue;
        result.push_back({Kind::error, "Kettle couldn\u2019t turn down " + sim.name +
                                           "\u2019s services: " +
                                           sim.slimError.value_or("no reason given") + "."});
    }
    return result;
}

std::vector<SimulatorState> shutdownVictims(const Config& config,
                                            const std::vector<SimulatorState>& sims) {
    const auto count = static_cast<int64_t>(sims.size());
    if (!config.enforceMaxBooted || config.maxBootedSimulators <= 0 ||
        count <= config.maxBootedSimulators) {
        return {};
    }
    // The check above makes the difference positive, so the cast cannot wrap. With 5 booted and a
    // limit of 3 it is 2.
    const auto excess = static_cast<size_t>(count - config.maxBootedSimulators);
    auto ordered = candidates(config, sims);
    // Newest first; an unknown boot time sorts as the end of time, before every known one.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const SimulatorState* a, const SimulatorState* b) {
                         // Two unknown times compare as equal, as a strict ordering requires. This
                         // line also keeps the next one from reading an empty optional.
                         if (!a->bootedAt || !b->bootedAt) return !a->bootedAt && b->bootedAt;
                         return *a->bootedAt > *b->bootedAt;
                     });
    // A parked simulator serves nobody until it is handed out: it goes before any in use.
    std::stable_partition(ordered.begin(), ordered.end(), isParked);
    // Both steps above are stable, so newest-first order survives within each group: with boots at
    // 9:00, 10:00 and 11:00, the first of them parked, the order is now 9:00, 11:00, 10:00.
    std::vector<SimulatorState> victims;
    // Excluded simulators add to the excess but cannot fill it: with 5 booted, a limit of 3 and 4
    // excluded, there is one victim, not two.
    for (size_t i = 0; i < std::min(excess, ordered.size()); ++i) victims.push_back(*ordered[i]);
    return victims;
}

LowMemoryDecision lowMemory(const Config& config, const MachineInfo& machine,
                            const std::vector<SimulatorState>& sims) {
    if (config.memoryFloorPercent <= 0 ||
        machine.memoryAvailablePercent >= config.memoryFloorPercent) {
        return {};
    }
    LowMemoryDecision decision;
    decision.alert = LimitAlert{LimitAlert::Kind::lowMemory,
                                "Your Mac has " + std::to_string(machine.memoryAvailablePercent) +
                                    "% of its memory left, below the " +
                                    std::to_string(config.memoryFloorPercent) + "% you set."};
    if (!config.shutDownOnLowMemory) return decision;
    // The newest boot wins; an unknown boot time counts as the beginning of time, ties keep
    // the earlier simulator.
    // A parked one first, by the same rule among the parked ones.
    auto pool = candidates(config, sims);
    // The pool is narrowed only when something in it is parked; erasing without that test would
    // leave no candidate at all when nothing is.
    if (std::any_of(pool.begin(), pool.end(), isParked)) std::erase_if(pool, std::not_fn(isParked));
    const SimulatorState* choice = nullptr;
    for (const SimulatorState* sim : pool) {
        if (choice == nullptr) {
            choice = sim;
        } else if (sim->bootedAt && (!choice->bootedAt || *sim->bootedAt > *choice->bootedAt)) {
            // Only a strictly newer boot replaces the choice. A simulator without a boot time
            // therefore wins only if no candidate has one.
            choice = sim;
        }
    }
    // With every simulator excluded, or none booted, the alert goes out without a victim.
    if (choice) decision.victim = *choice;
    return decision;
}

}  // namespace kettle::Policy
