#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

/// Which audio output a simulator uses, chosen through the property lists CoreSimulator reads
/// at boot. A change takes effect at the simulator's next boot.
namespace kettle::AudioRoute {

/// Whether the simulator whose data directory is `dataPath` goes to the device `uid` from its
/// next boot (and not to the Mac's default output).
bool isRouted(const std::filesystem::path& dataPath, std::string_view uid);

/// Points the simulator at the device `uid` from its next boot; other settings in the file are
/// kept. {} on success.
std::error_code route(const std::filesystem::path& dataPath, std::string_view uid);

/// Lets the simulator follow the Mac's default output again from its next boot. Creates
/// nothing when the simulator never had an audio setting. {} on success.
std::error_code restore(const std::filesystem::path& dataPath);

/// The device a booted simulator is using now, as it recorded it itself.
std::optional<std::string> effectiveOutput(const std::filesystem::path& dataPath);

}  // namespace kettle::AudioRoute
