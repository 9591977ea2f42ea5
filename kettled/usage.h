#pragma once
#include <string>
#include <string_view>

namespace kettle::cli {

/// The help text completed with the LaunchAgent label and the full paths of config.json and
/// state.json.
std::string usageText();

/// Thrown by `usage()`; `dispatch` prints the usage text and returns 2, after the command's
/// own objects have been destroyed.
struct UsageRequested {};

/// Abandons the command because its words cannot be read: throws `UsageRequested`.
[[noreturn]] void usage();

/// Prints `usageText()` to standard output and returns the usage exit code, 2.
int printUsage();

/// The lines of `usageText()` that describe the command `word`, each ending in a line break;
/// empty for a word that is not a command.
std::string usageLinesOf(std::string_view word);

/// What `kettled help <word>` and `--help` print: the command's lines of the usage text, then the
/// forms it accepts that the usage text leaves out. Empty for a word that is not a command.
std::string commandHelp(std::string_view word);

/// Thrown when a command refuses its words with a reason of its own: `dispatch` prints `message`
/// as one line, then the usage text when `withUsage`, and returns 2.
struct ArgumentsRefused {
    std::string message;
    bool withUsage = false;
};

[[noreturn]] void refuseArguments(std::string message, bool withUsage = false);

}  // namespace kettle::cli
