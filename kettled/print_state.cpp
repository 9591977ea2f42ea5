/*
 * Turns a daemon state into indented text lines and prints them. stateReportLines builds the whole
 * list in order, while addSimulator appends each simulator's block and summaryLine words one
 * savings period; printState only adds the newlines and writes. Optional fields of the state add
 * their line only when set, so the number of lines varies from state to state.
 */
#include "print_state.h"

#include <cstdio>

#include "governor/format.h"

namespace kettle::cli {

namespace {

constexpr const char* separator = " \u00B7 ";

// Formats through a fixed buffer, where snprintf cuts a longer result at 63 characters. The format
// must take exactly one double.
std::string printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void addSimulator(std::vector<std::string>& lines, const SimulatorState& sim) {
    // The default set goes unnamed; another one follows the runtime inside the brackets, after a
    // comma.
    const std::string setPart = sim.deviceSet == "default" ? "" : ", " + sim.deviceSet;
    lines.push_back("  " + sim.name + " [" + sim.runtime + setPart + "] " + sim.udid);

    // The count is shown only while slimming is neither excluded nor disabled and at least one
    // label remains, so "(0 left)" is not printed.
    const bool showsLeft = sim.slim != SlimStatus::excluded && sim.slim != SlimStatus::disabled &&
                           sim.labelsRemaining >= 1;
    const std::string leftPart =
        showsLeft ? " (" + std::to_string(sim.labelsRemaining) + " left)" : "";
    lines.push_back("    " + std::to_string(sim.processes) + " procs" + separator +
                    Format::bytes(sim.memoryBytes) + separator + "cpu " +
                    printed("%.0f", sim.cpuPercent) + "%" + separator + "slim " +
                    std::string(toString(sim.slim)) + leftPart + separator + "throttled " +
                    std::to_string(sim.throttledProcesses));

    if (sim.slimError) lines.push_back("    error: " + *sim.slimError);
    if (sim.audioOutput) {
        // An unset mark counts as not pending.
        const bool pending = sim.audioRoutePending.value_or(false);
        lines.push_back("    audio \u2192 " + *sim.audioOutput +
                        (pending ? " (moves at next boot)" : ""));
    }
    if (sim.parked.value_or(false)) {
        lines.push_back("    parked: wiped and stopped until the queue hands it out");
    }
}

std::string summaryLine(const char* period, const SavingsSummary& summary) {
    return std::string("saved ") + period + ": avg ~" + Format::bytes(summary.averageBytes) +
           " while simulators ran, peak ~" + Format::bytes(summary.peakBytes) + ", " +
           printed("%.1f", summary.gbHours) + " GB\u00B7h over " +
           std::to_string(summary.activeMinutes) + " min";
}

}  // namespace

std::vector<std::string> stateReportLines(const DaemonState& state) {
    std::vector<std::string> lines;
    lines.push_back(std::to_string(state.simulators.size()) + " booted" + separator +
                    std::to_string(state.totalProcesses()) + " processes" + separator +
                    Format::bytes(state.totalMemoryBytes()));
    for (const auto& sim : state.simulators) addSimulator(lines, sim);
    for (const auto& alert : state.alerts) lines.push_back("  ! " + alert.message);

    // An empty list counts as none, so it brings neither "unknown" nor the closing hint.
    const bool uncalibrated = state.uncalibrated && !state.uncalibrated->empty();
    const int64_t saved = state.estimatedSavedBytes();
    // A zero prints as "unknown" only while baselines are missing; with none missing it is an
    // estimate of zero, and a nonzero estimate is printed either way.
    lines.push_back("saved now: " + (uncalibrated && saved == 0 ? std::string("unknown")
                                                                : "~" + Format::bytes(saved)));
    if (state.savings24h) lines.push_back(summaryLine("24h", *state.savings24h));
    if (state.savings7d) lines.push_back(summaryLine("7d", *state.savings7d));
    if (uncalibrated) {
        std::string entries;
        for (const auto& entry : *state.uncalibrated) {
            entries += (entries.empty() ? "" : ", ") + entry;
        }
        lines.push_back("no stock baseline yet for: " + entries +
                        " \u2014 run kettled calibrate <udid>");
    }
    return lines;
}

void printState(const DaemonState& state) {
    // Each line is a copy, since the newline is appended to it before the write.
    for (auto line : stateReportLines(state)) {
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
}

}  // namespace kettle::cli
