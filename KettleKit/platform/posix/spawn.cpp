/*
 * Starts a child through posix_spawn with this process's environment. File actions set up its
 * three standard streams and attributes give it a process group.
 */
#include "platform/spawn.h"

#include <spawn.h>
#include <unistd.h>

#include "platform/posix/inherited_descriptors.h"

extern char** environ;

namespace kettle::platform {

pid_t spawnProcess(const std::string& executable, const std::vector<std::string>& arguments,
                   int stdinFd, int stdoutFd, int stderrFd, int& error) {
    // These pointers borrow from the parameters' strings; the two extra slots hold argv[0] and the
    // closing null.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // File actions run in the order added, so the streams are in place before other descriptors
    // are closed.
    inheritOnlyStandardDescriptors(actions, attributes);
    // A group of its own, so that stopping the child reaches whatever it started too.
    short flags = 0;
    // Adds to the flags already there, because the call above may set its own.
    posix_spawnattr_getflags(&attributes, &flags);
    posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
    // Group 0 means the child's own pid.
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t pid = -1;
    // The failure comes back as the return value, not through errno.
    error = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

}  // namespace kettle::platform
