#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "agents/mcp_registration.h"

/// The edits of one settings file's text that add or take away Kettle's MCP entry. Each edit
/// reads the text with a real parser first, changes only the span of Kettle's entry, and reads
/// the result again to check that nothing else changed.
namespace kettle::MCPRegistration {

struct Edit {
    enum class Kind { unchanged, changed, foreign, refused };
    Kind kind = Kind::unchanged;
    std::string text;          ///< for `changed`: the new text
    std::string problem;       ///< for `refused`: what is wrong, to follow the file's path
    bool hasOwnEntry = false;  ///< for `unchanged`: the text holds Kettle's entry
};

/// Whether `command` is what Kettle registers: an absolute path to a program called kettled.
bool isOwnCommand(std::string_view command);

Edit addToJSON(std::string_view text, Format format, const std::filesystem::path& daemonPath);
Edit removeFromJSON(std::string_view text, Format format);

Edit addToTOML(std::string_view text, const std::filesystem::path& daemonPath);
Edit removeFromTOML(std::string_view text);

/// "[mcp_servers.kettle]" with the daemon's command and arguments, as lines.
std::string tomlBlock(const std::filesystem::path& daemonPath);

}  // namespace kettle::MCPRegistration
