#pragma once
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

/// "audio-routed.json": the simulators Kettle pointed at the silent device and has not yet
/// pointed back, so that exactly those are restored later.
namespace kettle::AudioRoutedRecord {

/// The UDIDs in `file`; empty when it is missing or unreadable.
std::set<std::string> load(const std::filesystem::path& file);

/// Writes the UDIDs as a sorted JSON array, atomically.
std::error_code save(const std::set<std::string>& udids, const std::filesystem::path& file);

/// "audio-routed.json" in the support directory.
std::filesystem::path defaultFile();

}  // namespace kettle::AudioRoutedRecord
