/*
 * Builds the incident records for a simulator taken back from a turn or wiped after one, and the
 * text an agent reads about them. Both builders fill a SimIncident from the values passed in and
 * compose its reason as finished English, which forAgent returns unchanged or extends. Nothing
 * here stores or sends an incident.
 */
#include "queue/queue_incident.h"

#include <cmath>
#include <cstdint>

#include "base/time_format.h"

namespace kettle::QueueIncident {

namespace {

// The finite check comes first because casting NaN or infinity to an integer is undefined; the
// cast drops the fraction, so 90.9 gives 90.
int64_t wholeSeconds(double seconds) {
    return std::isfinite(seconds) ? static_cast<int64_t>(seconds) : 0;
}

std::string named(const std::string& name, const std::string& udid) {
    return name.empty() ? udid : name + " (" + udid + ")";
}

}  // namespace

SimIncident reclaimed(const RequestRow& row, const std::string& name, const std::string& reason,
                      double now) {
    SimIncident incident;
    incident.udid = row.udid.value_or("");
    incident.name = name;
    incident.at = fromSecondsSince1970(now);
    incident.cause = SimIncident::Cause::reclaimed;
    incident.agent = row.agent;
    incident.requestID = row.id;
    incident.figures["lease_s"] = wholeSeconds(row.minutes * 60);
    // A row without a lease end counts as zero overtime, since now is then subtracted from itself.
    incident.figures["overtime_s"] = wholeSeconds(now - row.leaseExpiresAt.value_or(now));
    incident.reason = "Kettle took " + named(name, incident.udid) + " back from " + row.agent +
                      " at " + iso8601(incident.at) + " to wipe it: " + reason + ".";
    return incident;
}

SimIncident wiped(const std::string& udid, const std::string& name, const std::string& requestID,
                  const std::optional<std::string>& agent, double now) {
    SimIncident incident;
    incident.udid = udid;
    incident.name = name;
    incident.at = fromSecondsSince1970(now);
    incident.cause = SimIncident::Cause::wiped;
    incident.agent = agent;
    incident.requestID = requestID;
    incident.reason = "Kettle wiped and shut down " + named(name, udid) + " at " +
                      iso8601(incident.at) + ": the queue booted it for request " + requestID +
                      ", whose turn is over, and nobody holds it.";
    return incident;
}

std::string forAgent(const SimIncident& incident) {
    using enum SimIncident::Cause;
    // Only these two causes leave the turn running, so only they get the advice to boot again.
    if (incident.cause != bootedCap && incident.cause != lowMemory) return incident.reason;
    return incident.reason + " Your turn goes on: boot it again (xcrun simctl boot " +
           incident.udid +
           ") if you still need it, or release_simulator(lease_id) if you are done.";
}

}  // namespace kettle::QueueIncident
