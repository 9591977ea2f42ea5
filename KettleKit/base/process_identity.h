#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace kettle {

/// One process as another process can recognise it later: its id and when it started, so that
/// a process that has since ended and left its id to a newer one is never taken for it.
struct ProcessIdentity {
    int32_t pid = 0;
    double started = 0;  ///< seconds since 1970, with fractions

    bool operator==(const ProcessIdentity&) const = default;
};

namespace ProcessAncestry {

/// This process's id.
int32_t ownPid();

/// The process with this id as it runs now; nothing when it has ended, may not be read, or
/// the kernel gives no start time.
std::optional<ProcessIdentity> identify(int32_t pid);

/// Whether `now` is the process `recorded` names. Start times a second apart still match: each
/// process reads the host's boot time for itself, and some kernels give that with a second's
/// jitter.
bool sameProcess(const ProcessIdentity& recorded, const ProcessIdentity& now);

/// Whether `ancestor` is `pid` itself or one of the processes it descends from.
bool descendsFrom(int32_t pid, const ProcessIdentity& ancestor);

/// The parent of `pid`. Nothing when it cannot be read, or when the parent is the first process
/// (an orphan's), which every process descends from.
std::optional<ProcessIdentity> parentOf(int32_t pid);

/// The parent of `pid`, or the first process above it that is not a shell: the program that
/// ran a command through `sh -c` or an interactive shell. Nothing as for `parentOf`.
std::optional<ProcessIdentity> nearestNonShellAncestor(int32_t pid);

/// Whether a process of this command name is a shell (a login shell's leading "-" ignored).
bool isShellName(std::string name);

}  // namespace ProcessAncestry

}  // namespace kettle
