#pragma once
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

/// The udids of simulators whose audio Kettle routed: "audio-routed.json" in the support
/// directory, a JSON array of strings.
namespace kettle::AudioRoutedRecord {

/// Missing or unreadable → empty.
std::set<std::string> load(const std::filesystem::path& file);
std::error_code save(const std::set<std::string>& udids, const std::filesystem::path& file);
std::filesystem::path defaultFile();

}  // namespace kettle::AudioRoutedRecord
