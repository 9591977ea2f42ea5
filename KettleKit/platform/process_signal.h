#pragma once
#include <cstdint>

namespace kettle::platform {

/// Stops the process as a debugger would (SIGSTOP): it keeps its memory and uses no CPU until
/// it is continued. False when it has ended or is not ours to signal.
bool stopProcess(int32_t pid);

/// Whether a process of this user with this pid exists (running, stopped or not yet reaped). A
/// pid that another user's process took over reads as gone.
bool processOfOursExists(int32_t pid);

/// Lets a stopped process run again (SIGCONT); harmless on one that runs. False when it has
/// ended or is not ours to signal.
bool continueProcess(int32_t pid);

}  // namespace kettle::platform
