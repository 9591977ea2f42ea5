/*
 * Registers and unregisters the daemon as an MCP server in the agents' user-level settings and
 * puts the outcome into words. Adding and removing share writeEdit(): it finds the agent, reads
 * its file, has the JSON or TOML functions compute an Edit, and writes only when that Edit says
 * changed. A null daemon path stands for removal all the way through. isRegistered() takes the
 * same reading and editing steps but writes nothing.
 */
#include "agents/mcp_registration.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "agents/agent_integrations.h"
#include "agents/mcp_settings_edit.h"
#include "base/atomic_file.h"
#include "base/regular_file.h"

namespace kettle::MCPRegistration {

namespace fs = std::filesystem;

namespace {

/// Settings files are small; Claude Code's grows with its history, never near this.
constexpr std::size_t kSettingsLimit = 32 * 1024 * 1024;

fs::path settingsFile(const Client& client) {
    return AgentIntegrations::expandTilde(client.settings);
}

bool isPresent(const Client& client) {
    for (const auto& home : client.homes) {
        std::error_code ignored;
        if (fs::exists(AgentIntegrations::expandTilde(home), ignored)) return true;
    }
    return false;
}

/// The settings text: empty for a file that does not exist yet, nothing (with the problem in
/// `result`) for one Kettle must not touch: a link, something other than a regular file, or a
/// file it cannot read.
std::optional<std::string> readSettings(const fs::path& file, Result& result) {
    std::error_code error;
    // symlink_status() does not follow links, so a link, even a dangling one, shows up as a link
    // and is refused below.
    const auto status = fs::symlink_status(file, error);
    // Tested before `error`, so a file that does not exist yet gives empty text, which the add
    // functions turn into a new document.
    if (status.type() == fs::file_type::not_found) return std::string();
    const char* problem = " is not a regular file; Kettle left it alone";
    if (!error && status.type() == fs::file_type::regular) {
        if (auto text = readRegularFile(file, FollowLinks::no, kSettingsLimit)) return text;
        problem = " cannot be read; Kettle left it alone";
    }
    result.kind = Result::Kind::refused;
    result.problem = file.string() + problem;
    return std::nullopt;
}

Edit edit(const Client& client, std::string_view text, const fs::path* daemonPath) {
    if (client.format == Format::codexTOML) {
        return daemonPath ? addToTOML(text, *daemonPath) : removeFromTOML(text);
    }
    return daemonPath ? addToJSON(text, client.format, *daemonPath)
                      : removeFromJSON(text, client.format);
}

/// Writes the edit over the file, keeping the file's permissions.
Result writeEdit(const Client& client, const fs::path* daemonPath) {
    const auto file = settingsFile(client);
    Result result{Result::Kind::absent, file, {}};
    if (!isPresent(client)) return result;
    const auto text = readSettings(file, result);
    if (!text) return result;
    const bool adding = daemonPath != nullptr;
    const Edit change = edit(client, *text, daemonPath);
    switch (change.kind) {
        case Edit::Kind::unchanged:
            // An addition that finds the entry already right sets `hasOwnEntry` and gives current;
            // a removal that finds nothing leaves it false and gives none.
            result.kind = change.hasOwnEntry ? Result::Kind::current : Result::Kind::none;
            return result;
        case Edit::Kind::foreign:
            result.kind = Result::Kind::foreign;
            return result;
        case Edit::Kind::refused:
            result.kind = Result::Kind::refused;
            result.problem = file.string() + " " + change.problem + "; Kettle left it alone";
            return result;
        case Edit::Kind::changed:
            break;
    }
    std::optional<unsigned> mode;
    std::error_code error;
    // `mode` is set only when the file's status can be read. Without it the parent directory is
    // created first; an error there is overwritten by the outcome of the write, which is the one
    // reported.
    if (const auto status = fs::status(file, error); !error) {
        mode = static_cast<unsigned>(status.permissions() & fs::perms::mask);
    }
    if (!mode) fs::create_directories(file.parent_path(), error);
    if (error = replaceFileAtomically(file, change.text, mode); error) {
        result.kind = Result::Kind::refused;
        result.problem = file.string() + ": " + error.message();
        return result;
    }
    result.kind = adding ? Result::Kind::written : Result::Kind::removed;
    return result;
}

}  // namespace

// Claude Code lists its settings file among its homes, so either the directory or the file alone
// makes it present.
const std::vector<Client>& clients() {
    static const std::vector<Client> table{
        {"Claude Code", {"~/.claude", "~/.claude.json"}, "~/.claude.json", Format::claudeJSON},
        {"Cursor", {"~/.cursor"}, "~/.cursor/mcp.json", Format::cursorJSON},
        {"Codex", {"~/.codex"}, "~/.codex/config.toml", Format::codexTOML},
    };
    return table;
}

// The directory does not matter, so an entry that names a daemon in another place is still
// recognised and can be updated. "/opt/kettled" passes; "kettled" and "/opt/kettled-old" do not.
bool isOwnCommand(std::string_view command) {
    const fs::path path(command);
    return path.is_absolute() && path.filename() == "kettled";
}

std::string entryText(Format format, const fs::path& daemonPath) {
    if (format == Format::codexTOML) return tomlBlock(daemonPath);
    // In the order the agents' own documentation writes the members.
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    if (format == Format::claudeJSON) entry["type"] = "stdio";
    entry["command"] = daemonPath.string();
    entry["args"] = nlohmann::ordered_json::array({"mcp"});
    // Written on one line. `replace` puts U+FFFD in place of bytes that are not valid UTF-8, where
    // the default handler would throw.
    return entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool isRegistered(const Client& client) {
    if (!isPresent(client)) return false;
    Result ignored;
    const auto text = readSettings(settingsFile(client), ignored);
    if (!text) return false;
    // The removal, computed and not written, finds Kettle's entry whatever path it names.
    const Edit probe = edit(client, *text, nullptr);
    // Changed means that Kettle's entry was found and can be cut out. A foreign entry, no entry
    // and a file that cannot be edited all give false.
    return probe.kind == Edit::Kind::changed;
}

Result registerServer(const Client& client, const fs::path& daemonPath) {
    return writeEdit(client, &daemonPath);
}

Result unregisterServer(const Client& client) {
    return writeEdit(client, nullptr);
}

std::string describe(const Result& result) {
    switch (result.kind) {
        case Result::Kind::absent:
            return "not on this Mac";
        case Result::Kind::none:
            return "not registered";
        case Result::Kind::written:
        case Result::Kind::current:
            return "registered in " + result.file.string();
        case Result::Kind::removed:
            return "removed from " + result.file.string();
        case Result::Kind::foreign:
            return result.file.string() +
                   " already names a server kettle that Kettle didn\u2019t write; left alone";
        case Result::Kind::refused:
            return result.problem;
    }
    return {};
}

// Uses the Cursor form, which has no "type" member, wrapped in a complete JSON object on one line.
std::string snippet(const fs::path& daemonPath) {
    return "{\"mcpServers\": {\"kettle\": " + entryText(Format::cursorJSON, daemonPath) + "}}";
}

}  // namespace kettle::MCPRegistration
