#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gate/build_slots.h"
#include "gate/entrant_record.h"

namespace kettle::BuildGate {

/// A build holding a slot: its slot file's line, and its record when the process that wrote it
/// still runs (a build whose first process has exited while its children keep the slot has
/// none).
struct Holder {
    TakenSlot slot;
    std::optional<EntrantRecord> record;
};

/// Who is in the gate now: the holders in slot order, the live waiters in arrival order.
struct Occupancy {
    std::vector<Holder> holders;
    std::vector<EntrantRecord> waiting;
};

Occupancy occupancy(int64_t slots);

/// Sorts waiters by arrival; two that arrived in the same microsecond go by pid.
void sortByArrival(std::vector<EntrantRecord>& waiting);

/// How many waiters arrived before the process `pid`; all of them when it is not among them.
size_t waitingAhead(const Occupancy& occupancy, int32_t pid);

/// `folder` for people: the home folder shortened to "~", control characters shown as "?" so a
/// folder's name cannot move a terminal's cursor.
std::string displayFolder(const std::string& folder, const std::filesystem::path& home);

/// "xcodebuild in ~/src/app (3m12s)" from the holder's record; from its slot line alone,
/// "swift (pid 4242)", or "a build" when the line names nothing.
std::string describeHolder(const Holder& holder, int64_t nowMicros,
                           const std::filesystem::path& home);

/// "xcodebuild in ~/src/app (40s)": a waiting build and how long it has waited.
std::string describeWaiter(const EntrantRecord& waiter, int64_t nowMicros,
                           const std::filesystem::path& home);

}  // namespace kettle::BuildGate
