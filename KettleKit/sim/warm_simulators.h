#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/process_identity.h"

/// warm.json in the queue's home: the pool simulators the queue keeps booted between turns. A
/// warm simulator was wiped while it stayed booted and waits, either running (`ready`) or
/// parked: every process of its tree stopped, so that it costs no CPU until a grant continues
/// it. The queue's steps in every process, the governor and calibration read it; each change
/// is made under `warm.json.lock` and replaces the file atomically, and the file is read as one
/// others may have written (a regular file, no link, bounded).
///
/// A change that takes more than one step (a wipe, a park, a resume, a shutdown) is written
/// first with the process doing it: when that process dies half-way, its record outlives it
/// and names a process that no longer runs, and the next queue step repairs it (`isStale`).
namespace kettle::WarmSimulators {

inline constexpr size_t maxFileBytes = 256 * 1024;
/// Most simulators one file holds, and most processes recorded as stopped per simulator.
inline constexpr size_t maxEntries = 64;
inline constexpr size_t maxStopped = 4096;

enum class Phase {
    wiping,    ///< a warm wipe runs; the simulator is still a turn's
    ready,     ///< wiped and running, free for the next turn
    parking,   ///< its processes are being stopped
    parked,    ///< every process of its tree stopped
    resuming,  ///< its processes are being continued
    retiring,  ///< being shut down: it stops being warm
};

std::string_view text(Phase phase);
std::optional<Phase> phaseNamed(std::string_view text);

/// One process, told apart from a later one with the same pid by its start time.
using ProcessMark = ProcessIdentity;

/// This process.
ProcessMark self();
/// The process `pid` as it runs now; nothing when it has ended or cannot be read.
std::optional<ProcessMark> markOf(int32_t pid);
/// Whether the marked process still runs (same pid, same start).
bool runs(const ProcessMark& mark);

struct Entry {
    std::string udid;
    Phase phase = Phase::ready;
    double since = 0;                  ///< seconds since 1970: when the phase began
    std::optional<ProcessMark> actor;  ///< the process making a change of more than one step
    std::optional<ProcessMark> root;   ///< the simulator's launchd_sim, while parked
    std::vector<ProcessMark> stopped;  ///< what was stopped, root first
    bool operator==(const Entry&) const = default;
};

/// Whether the entry is in the middle of a change whose process has gone.
bool isStale(const Entry& entry);
/// Whether its processes may be stopped (parked, or part way into or out of it).
bool mayBeStopped(const Entry& entry);

std::filesystem::path file(const std::filesystem::path& home);

/// Every entry; those that do not decode are left out, and a missing, oversized or unreadable
/// file reads as none.
std::vector<Entry> load(const std::filesystem::path& home);
std::optional<Entry> find(const std::filesystem::path& home, const std::string& udid);

/// The UDIDs whose processes may be stopped now: the governor leaves their trees alone and
/// shuts them down first.
std::set<std::string> parkedUDIDs(const std::filesystem::path& home);

/// Records `udid` in `phase`, by this process (an actor only for a phase of more than one
/// step). With `from`, only when its entry is in one of those phases now (no entry counts as
/// none given). Does nothing when the home does not exist. True when it was recorded.
bool mark(const std::filesystem::path& home, const std::string& udid, Phase phase,
          const std::vector<Phase>& from = {});
/// Forgets `udid`; with `from`, only in one of those phases.
bool forget(const std::filesystem::path& home, const std::string& udid,
            const std::vector<Phase>& from = {});

/// Stops every process of the ready simulator's tree, leaves first, and records it parked.
/// `launchdSim` is its root process. False (and the simulator running) when it is not ready,
/// the root is gone or the record cannot be kept.
bool park(const std::filesystem::path& home, const std::string& udid, int32_t launchdSim);

/// Continues every process the entry stopped and whatever its root runs now, root first, and
/// records it ready. Parking and resuming hold the lock from start to end, so a park or resume
/// found half-done under it was cut short and is finished here. Does nothing to an entry that
/// is neither parked nor part way into or out of it. True when nothing of the simulator is
/// stopped afterwards.
bool resume(const std::filesystem::path& home, const std::string& udid);

}  // namespace kettle::WarmSimulators
