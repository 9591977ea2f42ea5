/*
 * Changes and reads the scheduling state of a process: its nice value and Darwin's background
 * state.
 */
#include "platform/priority.h"

#include <sys/resource.h>

#include <cerrno>

namespace kettle::platform {

bool setNiceValue(int32_t pid, int value) {
    return setpriority(PRIO_PROCESS, static_cast<id_t>(pid), value) == 0;
}

// Any value but the background one clears the background state.
bool setBackground(int32_t pid, bool background) {
    return setpriority(PRIO_DARWIN_PROCESS, static_cast<id_t>(pid),
                       background ? PRIO_DARWIN_BG : 0) == 0;
}

std::optional<bool> isBackground(int32_t pid) {
    // getpriority may return -1 as a valid value, so only an errno cleared beforehand can tell a
    // failure from a result.
    errno = 0;
    const int value = getpriority(PRIO_DARWIN_PROCESS, static_cast<id_t>(pid));
    if (errno != 0) return std::nullopt;
    return value == 1;
}

}  // namespace kettle::platform
