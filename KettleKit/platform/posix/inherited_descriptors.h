#pragma once
#include <spawn.h>

namespace kettle::platform {

/// Makes a spawn pass the child nothing but its three standard streams, so that descriptors
/// opened without close-on-exec elsewhere in the process never leak into it. Each OS has its
/// own means (darwin/ and linux/ spawn files).
void inheritOnlyStandardDescriptors(posix_spawn_file_actions_t& actions,
                                    posix_spawnattr_t& attributes);

}  // namespace kettle::platform
