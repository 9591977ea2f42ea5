#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gate/build_status.h"

namespace kettle::BuildGate {

/// The support directory's "builds" folder: slot files "slot-N" and waiting files
/// "waiting-PID", and beside them the records that name each build (`EntrantRecord`). A slot is
/// taken while some process holds an exclusive flock on its file; the file itself is never deleted
/// and keeps the line of its last holder.
std::filesystem::path stateDir();

/// The slot file of `index` (the first slot is 0).
std::filesystem::path slotFile(int64_t index);

/// The waiting file of the process `pid`.
std::filesystem::path waitingFile(int32_t pid);

/// Slot indexes the readers scan: max(slots, 8), so that builds admitted under a larger setting
/// still show for a while after the setting shrinks.
int64_t scannedSlotCount(int64_t slots);

/// A build holding a slot, as its holder line names it.
struct RunningBuild {
    int32_t pid = 0;      ///< 0 when the line does not start with a number
    std::string command;  ///< the tool and its first six arguments

    bool operator==(const RunningBuild&) const = default;
};

/// Reads a holder line: pid, a space, the command.
RunningBuild parseHolderLine(std::string_view text);

/// A slot some build holds, and the line its slot file has.
struct TakenSlot {
    int64_t index = 0;
    RunningBuild build;

    bool operator==(const TakenSlot&) const = default;
};

/// The slots held now, in index order. The record beside each free slot is removed on the way.
std::vector<TakenSlot> takenSlots(int64_t slots);

/// The builds holding slot files now, in slot order.
std::vector<RunningBuild> runningBuilds(int64_t slots);

/// Builds holding a slot and live processes waiting for one. Stale waiting files are ignored
/// and left in place.
Status status(int64_t slots);

}  // namespace kettle::BuildGate
