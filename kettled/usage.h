#pragma once
#include <string>

namespace kettle::cli {

/// The help text completed with the LaunchAgent label and the full paths of config.json and
/// state.json.
std::string usageText();

/// Prints `usageText()` and exits with code 2.
[[noreturn]] void usage();

}  // namespace kettle::cli
