#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/proc_info.h"
#include "base/time_format.h"

namespace kettle {

/// Every readable process at one moment, with the parent → children relation. Immutable.
class ProcessSnapshot {
  public:
    using ProcMap = std::unordered_map<int32_t, ProcInfo>;
    using ChildMap = std::unordered_map<int32_t, std::vector<int32_t>>;

    /// Builds `children` from `procs`: every process is listed under its ppid, whether or not
    /// the parent itself is in `procs`.
    ProcessSnapshot(TimePoint taken, ProcMap procs);

    /// Reads every process of the host straight from the kernel; processes that cannot be
    /// read are left out. The footprint, the costly part, is read only for the members of
    /// `tree(root)` of each of `footprintRoots`. Never fails and starts no child process.
    static ProcessSnapshot capture(const std::vector<int32_t>& footprintRoots);

    TimePoint taken() const { return taken_; }
    const ProcMap& procs() const { return procs_; }
    const ChildMap& children() const { return children_; }

    /// `root` (when it is in the snapshot) and all its descendants that are, depth first, the
    /// last-stored child first. A pid missing from `procs` is left out but its children are
    /// still followed.
    std::vector<int32_t> tree(int32_t root) const;

    /// The members of the trees of all `roots`, each once, in no particular order.
    std::vector<int32_t> trees(const std::vector<int32_t>& roots) const;

  private:
    TimePoint taken_;
    ProcMap procs_;
    ChildMap children_;
};

}  // namespace kettle
