#pragma once
#include <string>
#include <vector>

#include "governor/daemon_state.h"

namespace kettle::cli {

/// The status report of one state, line by line: the summary, each simulator with its figures,
/// the alerts, and what slimming saves.
std::vector<std::string> stateReportLines(const DaemonState& state);

/// Prints `stateReportLines` on standard output, one write per line.
void printState(const DaemonState& state);

}  // namespace kettle::cli
