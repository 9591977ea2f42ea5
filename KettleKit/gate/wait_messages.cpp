/*
 * Words the messages of a waiting build from a snapshot and a time that the caller supplies.
 * waitDetail joins the list of holders to the build's place in the queue, and queuedDetailLine
 * wraps that in a full line. timeoutHoldersLine reuses the same list but gives no place.
 */
#include "gate/wait_messages.h"

#include "base/text.h"

namespace kettle::BuildGate {

namespace {

// The labels bring their own leading space: a count of 1 with " build" gives "1 build".
std::string counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + (count == 1 ? one : many);
}

std::string holderList(const Occupancy& occupancy, int64_t nowMicros,
                       const std::filesystem::path& home) {
    std::vector<std::string> holders;
    for (const auto& holder : occupancy.holders) {
        holders.push_back(describeHolder(holder, nowMicros, home));
    }
    return joined(holders, ", ");
}

std::string ahead(size_t count) {
    if (count == 0) return "no build waits ahead of you";
    return counted(count, " build waits", " builds wait") + " ahead of you";
}

}  // namespace

std::string waitDetail(const Occupancy& occupancy, int32_t pid, int64_t nowMicros,
                       const std::filesystem::path& home) {
    const auto position = ahead(waitingAhead(occupancy, pid));
    if (occupancy.holders.empty()) return position;
    return "behind " + counted(occupancy.holders.size(), " build", " builds") + ": " +
           holderList(occupancy, nowMicros, home) + "; " + position;
}

std::string queuedDetailLine(const Occupancy& occupancy, int32_t pid, int64_t nowMicros,
                             const std::filesystem::path& home) {
    // Without holders the detail begins with the place, so a semicolon sets it off: "slot; no
    // build waits ahead of you" rather than "slot behind 1 build: ...".
    return std::string(waitingPhase) + (occupancy.holders.empty() ? "; " : " ") +
           waitDetail(occupancy, pid, nowMicros, home) + "\n";
}

std::string timeoutHoldersLine(const Occupancy& occupancy, int64_t nowMicros,
                               const std::filesystem::path& home) {
    if (occupancy.holders.empty()) return {};
    return "kettle: the build slots are held by " + holderList(occupancy, nowMicros, home) + "\n";
}

}  // namespace kettle::BuildGate
