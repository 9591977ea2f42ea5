/*
 * Prints the daemon's last saved state from the state file, without contacting the daemon itself.
 * A missing state ends with exit code 1, while a stale one is still printed in full and returns 0.
 */
#include <cstdio>
#include <string>

#include "commands.h"
#include "governor/daemon_state.h"
#include "print_state.h"
#include "settings/config.h"
#include "settings/paths.h"

namespace kettle::cli {

namespace {

void printLine(std::string line) {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

int statusCommand(const Invocation&) {
    const auto state = DaemonState::load(Paths::state());
    const auto reading = Config::read(Paths::config());
    if (!state) {
        printLine("no state yet: is kettled running?");
        // A configuration problem is printed on both paths, with or without a state.
        if (!reading.problem.empty()) printLine(reading.problem);
        return 1;
    }
    // One reading of the clock serves both the age and the staleness test, so the two agree.
    const auto now = Clock::now();
    const auto age =
        std::chrono::duration_cast<std::chrono::seconds>(now - state->updatedAt).count();
    const bool stale = !state->isLive(reading.config.pollSeconds, now);
    printLine("daemon pid " + std::to_string(state->pid) + ", updated " + std::to_string(age) +
              "s ago" + (stale ? " (stale)" : ""));
    if (!reading.problem.empty()) printLine(reading.problem);
    printState(*state);
    return 0;
}

}  // namespace kettle::cli
