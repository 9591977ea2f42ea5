#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kettle {

/// Writes `bytes` to a new file beside `file` and renames it over `file`, so a reader sees the old
/// or the new complete content, never a mixture. The new file gets the default permissions of a
/// newly created file (0666 less the umask), or `mode` when given.
std::error_code replaceFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                                      std::optional<unsigned> mode = std::nullopt);

/// The whole content of a regular file (links followed), or nothing when it cannot be read or is
/// of another kind; see readRegularFile for files in folders others can write.
std::optional<std::string> readFile(const std::filesystem::path& file);

}  // namespace kettle
