/*
 * Since -1 is a valid nice value, errno, cleared beforehand, tells success from failure.
 */
#include <sys/resource.h>

#include <cerrno>

#include "platform/priority.h"

namespace kettle::platform {

std::optional<int> niceValue(int32_t pid) {
    errno = 0;
    const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    if (errno != 0) return std::nullopt;
    return value;
}

}  // namespace kettle::platform
