// killall for a Linux host: `killall [-SIGNAL] NAME...` sends SIGTERM (or the signal given by
// number or name) to this user's processes whose name is NAME and that run on the same stand-in
// machine (the same stand-in root: tests running side by side are separate Macs), and appends
// the call to
// $KETTLE_STANDIN_ROOT/killall-calls.log. Exit 0 when something was signalled, 1 ("No matching
// processes belonging to you were found") when nothing was. `coreaudiod` always counts as
// found: on a Mac launchd keeps the audio server running and restarts it when it is killed,
// and the stand-in audio server runs only while it answers a query.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "proc_table.h"
#include "standin_env.h"

namespace {

int signalNamed(const std::string& text) {
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
        return std::atoi(text.c_str());
    }
    const std::string name = text.rfind("SIG", 0) == 0 ? text.substr(3) : text;
    for (int number = 1; number < NSIG; ++number) {
        const char* description = sigabbrev_np(number);
        if (description != nullptr && name == description) return number;
    }
    return -1;
}

bool ownedByMe(pid_t pid) {
    struct stat info {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == getuid();
}

/// The stand-in root a process sees, from its environment, as standinRoot() computes it.
std::filesystem::path standinRootOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string environment((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    std::string root, home;
    for (size_t start = 0; start < environment.size();) {
        const size_t end = std::min(environment.find('\0', start), environment.size());
        const std::string entry = environment.substr(start, end - start);
        if (entry.rfind("KETTLE_STANDIN_ROOT=", 0) == 0) root = entry.substr(20);
        if (entry.rfind("HOME=", 0) == 0) home = entry.substr(5);
        start = end + 1;
    }
    if (!root.empty()) return root;
    return std::filesystem::path(home.empty() ? "/tmp" : home) / ".kettle-standin";
}

}  // namespace

int main(int argc, char** argv) {
    int at = 1;
    int signalNumber = SIGTERM;
    if (at < argc && argv[at][0] == '-') {
        signalNumber = signalNamed(argv[at] + 1);
        ++at;
    }
    if (at >= argc || signalNumber < 0) {
        std::fprintf(stderr, "usage: killall [-SIGNAL] procname ...\n");
        return 64;
    }
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? "\t" : "") + std::string(argv[i]);
    standin::appendLine(standin::standinRoot() / "killall-calls.log", line);

    bool found = false;
    const pid_t self = getpid();
    const auto machine = standin::standinRoot();
    for (int i = at; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "coreaudiod") found = true;
        for (const auto& process : standin::listProcesses()) {
            if (process.pid == self || process.comm != name || !ownedByMe(process.pid) ||
                standinRootOf(process.pid) != machine) {
                continue;
            }
            if (::kill(process.pid, signalNumber) == 0) found = true;
        }
    }
    if (!found) {
        std::fprintf(stderr, "No matching processes belonging to you were found\n");
        return 1;
    }
    return 0;
}
