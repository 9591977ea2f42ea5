#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/time_format.h"
#include "sim/sim_incident.h"

/// incidents.json in the queue's home: the last simulators taken from under their users, oldest
/// first. The daemon's governor, the queue's steps in every MCP server and shell command, and the
/// readers that hand incidents to agents are separate processes: every change is a read, an edit
/// and an atomic replace under `incidents.json.lock`, and the file is read as one others may have
/// written (a regular file, no link, bounded).
namespace kettle::IncidentLog {

inline constexpr size_t maxKept = 200;
inline constexpr size_t maxFileBytes = 1024 * 1024;

std::filesystem::path file(const std::filesystem::path& home);

/// The incidents kept, oldest first; entries that do not decode are left out, and a missing,
/// oversized or unreadable file reads as none.
std::vector<SimIncident> load(const std::filesystem::path& home);

/// Adds `incidents` after the kept ones, dropping the oldest beyond `maxKept`. Does nothing when
/// the home does not exist: nobody uses the queue there to learn of them.
std::error_code record(const std::filesystem::path& home,
                       const std::vector<SimIncident>& incidents);

/// One turn on one simulator, as the queue knows it.
struct Turn {
    std::string requestID;
    std::string udid;
    TimePoint from;                  ///< when the turn was granted
    std::optional<TimePoint> until;  ///< when it ended; absent while it runs
};

/// The incidents that hit `turn` and were not handed to it yet (those naming its request, and
/// those on its simulator while it held it), marked as handed over. Once marked they are not
/// returned again; none are returned when the mark cannot be saved.
std::vector<SimIncident> deliver(const std::filesystem::path& home, const Turn& turn);

}  // namespace kettle::IncidentLog
