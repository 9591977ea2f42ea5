/*
 * Builds the record that explains a shutdown to the agent that held the simulator. The shared
 * fields are filled in first, then each cause adds the numbers behind the decision twice: as named
 * figures and inside a readable sentence.
 */
#include "governor/shutdown_incident.h"

#include <string>

#include "governor/format.h"

namespace kettle::ShutdownIncident {

namespace {

// Fills in what both causes share. The reason is left for the caller, which needs its own numbers
// for it.
SimIncident base(const SimulatorState& sim, SimIncident::Cause cause, TimePoint at) {
    SimIncident incident;
    incident.udid = sim.udid;
    incident.name = sim.name;
    incident.at = at;
    incident.cause = cause;
    incident.figures["memory_bytes"] = sim.memoryBytes;
    return incident;
}

// Ends with a colon and a space, so the caller's text continues the same sentence.
std::string opening(const SimulatorState& sim, TimePoint at) {
    return "Kettle shut down " + sim.name + " (" + sim.udid + ") at " + iso8601(at) + ": ";
}

}  // namespace

SimIncident overBootedCap(const SimulatorState& sim, int64_t booted, int64_t maxBooted,
                          TimePoint at) {
    // `booted` is the count that led to the decision, before this shutdown lowered it: 5 and 3
    // read as "5 simulators were booted, more than the limit of 3".
    auto incident = base(sim, SimIncident::Cause::bootedCap, at);
    incident.figures["booted"] = booted;
    incident.figures["max_booted"] = maxBooted;
    incident.reason = opening(sim, at) + std::to_string(booted) +
                      " simulators were booted, more than the limit of " +
                      std::to_string(maxBooted) +
                      ", and the most recently booted go first. It was using " +
                      Format::bytes(sim.memoryBytes) + ".";
    return incident;
}

SimIncident lowMemory(const SimulatorState& sim, int64_t freePercent, int64_t floorPercent,
                      TimePoint at) {
    // Both percentages are whole numbers and go into the text unchanged.
    auto incident = base(sim, SimIncident::Cause::lowMemory, at);
    incident.figures["memory_free_pct"] = freePercent;
    incident.figures["memory_floor_pct"] = floorPercent;
    incident.reason = opening(sim, at) + "the Mac had " + std::to_string(freePercent) +
                      "% of its memory free, below the floor of " + std::to_string(floorPercent) +
                      "%, and it was the most recently booted simulator. It was using " +
                      Format::bytes(sim.memoryBytes) + ".";
    return incident;
}

}  // namespace kettle::ShutdownIncident
