#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace kettle::testing {

/// A pid whose process has just ended: a child reaped at once.
inline int32_t endedPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

}  // namespace kettle::testing
