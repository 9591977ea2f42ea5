#pragma once
#include <string>

namespace standin {

/// A failed simctl command: the text for standard error and the exit status. Thrown by the
/// subcommands and printed once by main.
struct SimctlError {
    int exitCode = 1;
    std::string message;
};

/// The form CoreSimulator's own errors take, e.g. code 405 "Unable to boot device in current
/// state: Booted"; simctl exits 149 for them.
inline SimctlError coreSimulatorError(int code, const std::string& text) {
    return {149,
            "An error was encountered processing the command (domain=com.apple.CoreSimulator."
            "SimError, code=" +
                std::to_string(code) + "):\n" + text};
}

/// "Unable to <action> in current state: <State>" (code 405).
inline SimctlError stateError(const std::string& action, const std::string& state) {
    return coreSimulatorError(405, "Unable to " + action + " in current state: " + state);
}

inline SimctlError invalidDevice(const std::string& which) {
    return {148, "Invalid device: " + which};
}

inline SimctlError usageError(const std::string& text) {
    return {64, text};
}

}  // namespace standin
