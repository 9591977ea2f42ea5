/*
 * Supplies the Linux halves of pipe creation and descriptor closing for spawned children.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/inherited_descriptors.h"

namespace kettle::platform {

std::optional<Pipe> openPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void inheritOnlyStandardDescriptors(posix_spawn_file_actions_t& actions, posix_spawnattr_t&) {
    // Must be added after the dup2 actions, or it would close their source descriptors first.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
}

}  // namespace kettle::platform
