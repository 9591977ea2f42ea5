#include <algorithm>
#include <cstdio>
#include <string>

#include "base/config.h"
#include "base/paths.h"
#include "commands.h"
#include "governor/daemon_state.h"
#include "print_state.h"

namespace kettle::cli {

namespace {

void printLine(std::string line) {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

int statusCommand(const Invocation&) {
    const auto state = DaemonState::load(Paths::state());
    if (!state) {
        printLine("no state yet: is kettled running?");
        return 1;
    }
    const auto age =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - state->updatedAt).count();
    const auto config = Config::load(Paths::config());
    const bool stale = static_cast<double>(age) >= std::max(3 * config.pollSeconds, 15.0);
    printLine("daemon pid " + std::to_string(state->pid) + ", updated " + std::to_string(age) +
              "s ago" + (stale ? " (stale)" : ""));
    printState(*state);
    return 0;
}

}  // namespace kettle::cli
