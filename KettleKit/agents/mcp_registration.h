#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

/// Kettle's MCP server, `kettled mcp`, registered under the name "kettle" in the user-level
/// settings of each coding agent whose settings file Kettle knows how to edit. The rest of a
/// user's file keeps every byte: Kettle edits the text around its one entry, and only after a
/// real parser has read the file.
namespace kettle::MCPRegistration {

enum class Format { claudeJSON, cursorJSON, codexTOML };

/// One agent whose settings Kettle writes. Paths begin with "~" (the user's home).
struct Client {
    std::string name;                ///< display name, as the skill targets have it
    std::vector<std::string> homes;  ///< the agent is on this Mac when any of them exists
    std::string settings;            ///< the file that holds its MCP servers
    Format format;
};

/// Claude Code, Cursor and Codex.
const std::vector<Client>& clients();

inline constexpr std::string_view serverName = "kettle";

/// What happened to one client's settings file.
struct Result {
    enum class Kind {
        absent,   ///< the agent is not on this Mac
        none,     ///< no entry of Kettle's (after a removal: nothing was there to remove)
        written,  ///< Kettle's entry added or brought up to date
        current,  ///< Kettle's entry was already there as it should be
        removed,  ///< Kettle's entry taken away
        foreign,  ///< a "kettle" entry Kettle did not write; left alone
        refused,  ///< the file cannot be read or edited safely; left alone
    };
    Kind kind = Kind::absent;
    std::filesystem::path file;
    std::string problem;  ///< for `refused`: what is wrong, in Kettle's words with the path

    bool failed() const { return kind == Kind::foreign || kind == Kind::refused; }
};

/// The entry Kettle writes for the daemon at `daemonPath`, as the client's file spells it.
std::string entryText(Format format, const std::filesystem::path& daemonPath);

/// Whether the client's settings file names a "kettle" server that Kettle wrote.
bool isRegistered(const Client& client);

/// Adds Kettle's entry, or rewrites Kettle's older one with the current path. The settings file
/// is created when the agent is present but has none yet.
Result registerServer(const Client& client, const std::filesystem::path& daemonPath);

/// Takes Kettle's entry away, and nothing else.
Result unregisterServer(const Client& client);

/// One line in Kettle's words for a result, after "<name> MCP server: ".
std::string describe(const Result& result);

/// For agents whose settings Kettle does not write: the entry to add by hand.
std::string snippet(const std::filesystem::path& daemonPath);

}  // namespace kettle::MCPRegistration
