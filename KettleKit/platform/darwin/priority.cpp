#include "platform/priority.h"

#include <sys/resource.h>

#include <cerrno>

namespace kettle::platform {

namespace {

// The Darwin extensions of getpriority/setpriority: the process-wide scope and its
// background value. Any other value clears the background state.
constexpr int prioDarwinProcess = 4;
constexpr int prioDarwinBG = 0x1000;

}  // namespace

bool setNiceValue(int32_t pid, int value) {
    return setpriority(PRIO_PROCESS, static_cast<id_t>(pid), value) == 0;
}

bool setBackground(int32_t pid, bool background) {
    return setpriority(prioDarwinProcess, static_cast<id_t>(pid), background ? prioDarwinBG : 0) ==
           0;
}

std::optional<bool> isBackground(int32_t pid) {
    errno = 0;
    const int value = getpriority(prioDarwinProcess, static_cast<id_t>(pid));
    if (errno != 0) return std::nullopt;
    return value == 1;
}

}  // namespace kettle::platform
