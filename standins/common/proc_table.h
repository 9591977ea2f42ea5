#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

/// The live processes of this host, read from /proc.
namespace standin {

struct ProcEntry {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    char state = '?';
    std::string comm;               ///< the short name (/proc/PID/comm)
    std::vector<std::string> args;  ///< the command line, empty for kernel threads

    /// The arguments joined with blanks, as `ps` and `pgrep -f` show them.
    std::string commandLine() const;
};

/// One process, or nothing when it does not exist or is a zombie.
std::optional<ProcEntry> readProcess(pid_t pid);

/// Every live process (zombies left out).
std::vector<ProcEntry> listProcesses();

/// Whether `pid` names a process that has not ended (a zombie has ended).
bool isAlive(pid_t pid);

}  // namespace standin
