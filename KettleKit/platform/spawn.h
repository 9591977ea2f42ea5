#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace kettle::platform {

/// The two ends of a pipe, each closed with its owner.
struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

/// Creates a pipe whose ends are both closed on exec, atomically where the OS allows, so that a
/// child started by another thread never inherits it. Nothing, with errno set, on failure.
std::optional<Pipe> openPipe();

/// Starts `executable` (a full path, never searched on PATH) with `arguments` as argv[1...], its
/// standard input, output and error on the given descriptors. No other descriptor of this
/// process reaches the child. The child leads a process group of its own (its pid is the group's
/// id), so `kill(-pid, …)` reaches every process it starts. Returns the child's pid, or -1 with
/// `error` set to the errno value.
pid_t spawnProcess(const std::string& executable, const std::vector<std::string>& arguments,
                   int stdinFd, int stdoutFd, int stderrFd, int& error);

}  // namespace kettle::platform
