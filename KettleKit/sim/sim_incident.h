#pragma once
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/time_format.h"

namespace kettle {

/// A simulator taken from under whoever used it: shut down by the governor, or taken back and
/// wiped by the queue. Kept so that the one it hurt learns why at its next call.
struct SimIncident {
    enum class Cause {
        bootedCap,  ///< the governor: more simulators booted than the limit
        lowMemory,  ///< the governor: the Mac was low on memory
        reclaimed,  ///< the queue: a turn that ran out was taken back and wiped
        wiped,      ///< the queue: a simulator it booted for a turn that is over was wiped
    };

    std::string udid;
    std::string name;  ///< the simulator's name; empty when unknown
    TimePoint at;
    Cause cause = Cause::bootedCap;
    std::string reason;  ///< what happened, in plain words, for the agent
    /// The figures that decided it ("booted", "max_booted", "memory_free_pct", …).
    std::map<std::string, int64_t> figures;
    std::optional<std::string> agent;      ///< the holder the queue knew, when it did
    std::optional<std::string> requestID;  ///< the turn it hit, when the queue knew it
    /// The requests it was handed to, so that each learns it once.
    std::vector<std::string> deliveredTo;

    /// A bound on `deliveredTo`, the oldest forgotten first: one incident hits one turn.
    static constexpr size_t maxDeliveries = 16;

    bool operator==(const SimIncident&) const = default;
};

/// "booted_cap", "low_memory", "reclaimed", "wiped".
std::string_view text(SimIncident::Cause cause);

/// The record as incidents.json and the queue's overview show it.
nlohmann::json toJSON(const SimIncident& incident);
/// The record from untrusted JSON: nothing when a field is missing, of the wrong type or longer
/// than a record of Kettle's own could be.
std::optional<SimIncident> incidentFromJSON(const nlohmann::json& json);

}  // namespace kettle
