#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/outcome.h"

/// The "kettle" skill that teaches each coding agent on this Mac the rules of the simulator
/// queue and the build gate, written into every skill directory the agent scans.
namespace kettle::AgentIntegrations {

/// One supported coding agent. Paths begin with "~" (the user's home).
struct Target {
    std::string id;
    std::string name;                    ///< display name
    std::vector<std::string> homes;      ///< the agent is on this Mac when any of them exists
    std::vector<std::string> skillDirs;  ///< each receives "kettle/SKILL.md"

    bool operator==(const Target&) const = default;
};

/// Claude Code, Codex, Cursor, Antigravity and Grok, in that order.
const std::vector<Target>& targets();

inline constexpr std::string_view skillName = "kettle";

/// The line that marks a SKILL.md as written by the system; files without it are the user's.
inline constexpr std::string_view marker =
    "<!-- installed by Kettle; Settings \u203a Agents removes it -->";

/// `path` with a leading "~" replaced by the user's home.
std::filesystem::path expandTilde(std::string_view path);

/// The skill file for the skill directory `skillDir` ("~/..." form).
std::filesystem::path skillFile(std::string_view skillDir);

/// A target's skill state.
struct State {
    enum class Kind { foreign, notInstalled, absent, installed, outdated };
    Kind kind = Kind::absent;
    std::filesystem::path path;  ///< for `foreign`: the SKILL.md without the marker

    bool operator==(const State&) const = default;
};

bool isPresent(const Target& target);

/// The skill text, naming `daemonPath` in its shell examples.
std::string skill(const std::filesystem::path& daemonPath);

State state(const Target& target, const std::filesystem::path& daemonPath);

/// Writes the skill into every skill directory of `target`, in order. Fails when a directory
/// holds a SKILL.md the system did not write, or when writing fails; directories handled before
/// keep their new file.
Outcome install(const Target& target, const std::filesystem::path& daemonPath);

/// Deletes every "kettle" skill directory whose SKILL.md carries the marker; never fails.
void remove(const Target& target);

/// Installs for every target present, in table order: each target with "installed", "not on
/// this Mac", or the error's description.
std::vector<std::pair<Target, std::string>> installAll(const std::filesystem::path& daemonPath);

}  // namespace kettle::AgentIntegrations
