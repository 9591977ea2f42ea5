#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

/// Property-list files read and written as JSON values, so that the stand-ins handle the
/// device records and Info.plist files with one data model. They are read as Kettle reads
/// property lists (`kettle::PropertyList::decode`): dates become ISO 8601 texts and data blobs
/// null, since the stand-ins never need either.
namespace standin {

/// Reads an XML or binary property list; nothing when it is missing or malformed.
std::optional<nlohmann::json> readPlist(const std::filesystem::path& file);

/// Writes `value` as an XML property list, atomically.
bool writePlist(const std::filesystem::path& file, const nlohmann::json& value);

}  // namespace standin
