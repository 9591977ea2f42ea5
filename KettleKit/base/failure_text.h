#pragma once
#include <exception>
#include <filesystem>
#include <string>

namespace kettle {

/// A failure caught at a command's or a tool call's edge, in Kettle's words: a UserError's own
/// text, a file system error as its path and reason, and anything else (whose text is a library's,
/// not meant for users) as a failure to read or use the files at `place`.
std::string failureText(const std::exception& failure, const std::filesystem::path& place);

}  // namespace kettle
