#pragma once
#include "launchd_job.h"

namespace standin {

/// launchd's part for one loaded job: writes its registry entry, then tells `readyFd` (one
/// byte, then closes it); runs the job at once when it runs at load, and again whenever it exits
/// while loaded and kept alive, never twice within the throttle interval. SIGTERM unloads:
/// the job gets SIGTERM, SIGKILL after the exit time-out, then its process group is killed and
/// the entry removed. A SIGTERM queued with a number of milliseconds (sigqueue) keeps the entry,
/// and so the label loaded, that much longer after the job has stopped. A supervisor whose
/// stand-in root disappears ends the same way at once.
[[noreturn]] void supervise(const Domain& domain, const LaunchdJob& job, int readyFd);

}  // namespace standin
