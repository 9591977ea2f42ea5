#pragma once
#include <string>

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

}  // namespace kettle::cli
