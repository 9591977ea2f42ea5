#pragma once
// The C library's posix_spawn, with Darwin's flags and file action in place of glibc's own.
#include_next <spawn.h>

#undef POSIX_SPAWN_USEVFORK
#define POSIX_SPAWN_SETEXEC 0x0040
#define POSIX_SPAWN_START_SUSPENDED 0x0080
/// Closes in the child every descriptor the file actions do not name.
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000

extern "C" int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* actions,
                                                      int descriptor);

#pragma GCC poison POSIX_SPAWN_USEVFORK posix_spawn_file_actions_addclosefrom_np
