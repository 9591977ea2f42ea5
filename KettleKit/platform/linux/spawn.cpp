#include "platform/spawn.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/inherited_descriptors.h"

namespace kettle::platform {

bool openPipe(int fds[2]) {
    return pipe2(fds, O_CLOEXEC) == 0;
}

void inheritOnlyStandardDescriptors(posix_spawn_file_actions_t& actions, posix_spawnattr_t&) {
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
}

}  // namespace kettle::platform
