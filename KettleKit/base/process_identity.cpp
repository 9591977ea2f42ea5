/*
 * Identifies processes by pid plus start time and answers questions about their ancestry. Each
 * walk climbs one ppid at a time, reading every process afresh from the platform layer, so a
 * process that ends midway stops the walk with false or nothing.
 */
#include "base/process_identity.h"

#include <unistd.h>

#include <array>
#include <cmath>
#include <string_view>

#include "platform/process_info.h"

namespace kettle::ProcessAncestry {

namespace {

/// Process trees are shallow; a longer walk means a loop in what the kernel reported.
constexpr int kLongestWalk = 256;
constexpr double kStartJitterSeconds = 1.0;
/// launchd or init: the ancestor of every process, so never a holder of anything.
constexpr int32_t kFirstProcess = 1;

std::optional<ProcessIdentity> identityOf(int32_t pid, const platform::ProcessRecord& record) {
    // Zero means the start time is unknown; a bare pid could be reused, so no identity is given.
    if (record.startSeconds == 0) return std::nullopt;
    return ProcessIdentity{pid, static_cast<double>(record.startSeconds) +
                                    static_cast<double>(record.startMicroseconds) / 1e6};
}

std::string commandName(const platform::ProcessRecord& record) {
    return record.shortName.empty() ? record.longName : record.shortName;
}

}  // namespace

int32_t ownPid() {
    return static_cast<int32_t>(::getpid());
}

std::optional<ProcessIdentity> identify(int32_t pid) {
    const auto record = platform::readProcess(pid);
    if (!record) return std::nullopt;
    return identityOf(pid, *record);
}

// With starts of 100.2 and 101.1 the same pid matches; with 100.2 and 101.5 it counts as reused.
bool sameProcess(const ProcessIdentity& recorded, const ProcessIdentity& now) {
    return recorded.pid == now.pid &&
           std::fabs(recorded.started - now.started) <= kStartJitterSeconds;
}

bool descendsFrom(int32_t pid, const ProcessIdentity& ancestor) {
    for (int step = 0; step < kLongestWalk && pid > 0; ++step) {
        const auto record = platform::readProcess(pid);
        if (!record) return false;
        if (pid == ancestor.pid) {
            // A pid match settles the answer either way: a different start time means the id now
            // belongs to another process.
            const auto identity = identityOf(pid, *record);
            return identity && sameProcess(ancestor, *identity);
        }
        // A process listed as its own parent would otherwise be read again until the step limit.
        if (record->ppid == pid) return false;
        pid = record->ppid;
    }
    return false;
}

std::optional<ProcessIdentity> parentOf(int32_t pid) {
    const auto own = platform::readProcess(pid);
    if (!own || own->ppid <= kFirstProcess) return std::nullopt;
    return identify(own->ppid);
}

std::optional<ProcessIdentity> nearestNonShellAncestor(int32_t pid) {
    const auto own = platform::readProcess(pid);
    if (!own) return std::nullopt;
    int32_t parent = own->ppid;
    for (int step = 0; step < kLongestWalk && parent > kFirstProcess; ++step) {
        const auto record = platform::readProcess(parent);
        if (!record) return std::nullopt;
        // Name and identity come from the same record, so they cannot describe two different
        // processes.
        if (!isShellName(commandName(*record))) return identityOf(parent, *record);
        parent = record->ppid;
    }
    return std::nullopt;
}

bool isShellName(std::string name) {
    static constexpr std::array<std::string_view, 8> shells{"sh",   "bash", "zsh",  "dash",
                                                            "fish", "ksh",  "tcsh", "csh"};
    // Only one dash goes: "-zsh" matches, "/bin/zsh" does not.
    if (name.starts_with('-')) name.erase(0, 1);
    for (const auto shell : shells)
        if (name == shell) return true;
    return false;
}

}  // namespace kettle::ProcessAncestry
