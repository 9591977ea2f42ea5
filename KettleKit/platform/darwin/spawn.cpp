#include "platform/spawn.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/inherited_descriptors.h"

namespace kettle::platform {

// macOS has no pipe2; spawns close every descriptor not named in their file actions, so the
// short window before close-on-exec is set cannot leak a pipe into a child.
std::optional<Pipe> openPipe() {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void inheritOnlyStandardDescriptors(posix_spawn_file_actions_t&, posix_spawnattr_t& attributes) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_CLOEXEC_DEFAULT);
}

}  // namespace kettle::platform
