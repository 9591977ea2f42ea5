#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/process_snapshot.h"
#include "base/time_format.h"

namespace kettle::SimMeasure {

/// A simulator's process tree at one moment: its launchd_sim and every descendant.
struct Tree {
    int64_t processes = 0;
    int64_t bytes = 0;  ///< sum of the physical footprints
    std::optional<TimePoint> bootedAt;

    bool operator==(const Tree&) const = default;
};

/// The tree rooted at `launchdSim` in `snapshot`, which must hold the footprints of that tree;
/// a member without one counts as 0 bytes.
Tree treeIn(const ProcessSnapshot& snapshot, int32_t launchdSim);

/// The same for a caller that already holds the tree's members (`snapshot.tree(launchdSim)`).
Tree treeIn(const ProcessSnapshot& snapshot, int32_t launchdSim,
            const std::vector<int32_t>& members);

/// Measures the booted simulator `udid` now; nothing when its launchd_sim is not found.
std::optional<Tree> tree(const std::string& udid);

}  // namespace kettle::SimMeasure
