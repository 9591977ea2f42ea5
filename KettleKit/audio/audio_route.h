#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

/// Where a simulator sends its audio, written into its data directory while it is shut down and
/// read by CoreSimulator at the next boot.
namespace kettle::AudioRoute {

bool isRouted(const std::filesystem::path& dataPath, std::string_view uid);
/// {} on success.
std::error_code route(const std::filesystem::path& dataPath, std::string_view uid);
/// {} on success.
std::error_code restore(const std::filesystem::path& dataPath);
std::optional<std::string> effectiveOutput(const std::filesystem::path& dataPath);

}  // namespace kettle::AudioRoute
