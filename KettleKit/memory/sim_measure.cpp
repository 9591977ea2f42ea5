/*
 * Measures a simulator's process tree: the udid is looked up among the launchd_sim pids, a
 * snapshot is captured for that pid, and the members' footprints are added up.
 */
#include "memory/sim_measure.h"

#include "sim/simctl.h"

namespace kettle::SimMeasure {

Tree treeIn(const ProcessSnapshot& snapshot, int32_t launchdSim) {
    return treeIn(snapshot, launchdSim, snapshot.tree(launchdSim));
}

Tree treeIn(const ProcessSnapshot& snapshot, int32_t launchdSim,
            const std::vector<int32_t>& members) {
    Tree tree;
    for (const int32_t pid : members) {
        ++tree.processes;
        // `at` throws for a pid the snapshot lacks, so `members` has to come from this same
        // snapshot.
        tree.bytes += snapshot.procs().at(pid).footprint.value_or(0);
    }
    // A root missing from the snapshot leaves the boot time empty.
    if (const auto root = snapshot.procs().find(launchdSim); root != snapshot.procs().end()) {
        tree.bootedAt = root->second.startTime;
    }
    return tree;
}

std::optional<Tree> tree(const std::string& udid) {
    const auto pids = Simctl::launchdSimPIDs();
    const auto found = pids.find(udid);
    if (found == pids.end()) return std::nullopt;
    return treeIn(ProcessSnapshot::capture({found->second}), found->second);
}

}  // namespace kettle::SimMeasure
