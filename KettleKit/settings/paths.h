#pragma once
#include <filesystem>
#include <system_error>

namespace kettle::Paths {

/// The support directory: KETTLE_HOME taken literally when set (even empty), else
/// ~/Library/Application Support/Kettle. Computed afresh on every call.
std::filesystem::path supportDir();

std::filesystem::path config();
std::filesystem::path state();
std::filesystem::path log();

/// Creates the support directory and its missing parents; succeeds when it already exists.
std::error_code ensureSupportDir();

}  // namespace kettle::Paths
