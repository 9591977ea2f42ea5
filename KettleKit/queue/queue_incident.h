#pragma once
#include <optional>
#include <string>

#include "queue/request_row.h"
#include "sim/sim_incident.h"

/// What the queue records when it takes a simulator from under a turn, for the agent whose turn
/// it was and for the overview.
namespace kettle::QueueIncident {

/// The turn `row` ran out and is being taken back at `now` for `reason` (the turn's
/// `ended_reason`); `name` is the pool simulator's, empty when it left the pool.
SimIncident reclaimed(const RequestRow& row, const std::string& name, const std::string& reason,
                      double now);

/// The simulator `udid`, which the queue booted for the request `requestID` of `agent` (when
/// known) and whose turn is over, is wiped and shut down at `now`.
SimIncident wiped(const std::string& udid, const std::string& name, const std::string& requestID,
                  const std::optional<std::string>& agent, double now);

/// The `incident` key handed to the agent whose turn an incident hit: its reason, and for a
/// shutdown by the governor what the agent can do about it.
std::string forAgent(const SimIncident& incident);

}  // namespace kettle::QueueIncident
