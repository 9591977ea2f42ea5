#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>

namespace kettle::JSONFile {

/// The on-disk text of every JSON file Kettle writes: pretty-printed, keys sorted (nlohmann's
/// objects are ordered maps), forward slashes escaped as "\/". Throws nlohmann::json::exception
/// when a text is not UTF-8.
std::string encode(const nlohmann::json& value);

/// The same settings on one line, for JSON printed to agents and the shell.
std::string encodeCompact(const nlohmann::json& value);

/// Encodes and atomically replaces `file`. The directory must exist.
std::error_code write(const nlohmann::json& value, const std::filesystem::path& file);

template <class Record>
std::error_code write(const Record& record, const std::filesystem::path& file) {
    return write(nlohmann::json(record), file);
}

/// The decoded content of `file`, or nothing when it is missing, not JSON, or not a regular file
/// (a link, a FIFO: see readRegularFile).
std::optional<nlohmann::json> read(const std::filesystem::path& file);

}  // namespace kettle::JSONFile
