#pragma once
#include <filesystem>
#include <string_view>

namespace kettle::cli {

/// The path kettled was started by: its zeroth argument as a file path (relative to the current
/// directory), standardised, with symbolic links resolved. A zeroth argument without a slash was
/// found through PATH, not in the current directory, so the executable's own path is used then.
std::filesystem::path daemonPath(std::string_view programPath);

}  // namespace kettle::cli
