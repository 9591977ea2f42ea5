/*
 * Assembles the text of a skill file from fixed Markdown pieces and the daemon's path, then
 * installs, checks and removes it in the skill directories of a table of coding agents. skill() is
 * the one source of that text: install() writes it and state() compares the files on disk with it.
 * No record is kept elsewhere, so ownership rests on the marker line inside each file, which
 * state(), install() and remove() look for. installAll() runs install() for the agents that
 * isPresent() finds.
 */
#include "agents/agent_integrations.h"

#include <array>
#include <utility>

#include "base/atomic_file.h"
#include "base/utf8.h"
#include "platform/home_directory.h"

namespace kettle::AgentIntegrations {

namespace fs = std::filesystem;

namespace {

// skill() puts this first because YAML front matter counts only at the very start of a file. The
// description is an unquoted YAML value, so a colon followed by a space, or a space followed by #,
// would break or cut it.
constexpr std::string_view frontMatter =
    "---\n"
    "name: kettle\n"
    "description: Take turns on this Mac's shared iOS simulators and Xcode builds through "
    "Kettle. Use before any work that builds to, boots, installs on, runs on, taps through or "
    "screenshots an iOS simulator, and before running xcodebuild or swift build/test/run. Kettle "
    "hands out one simulator per agent for a stated number of minutes and queues builds so they "
    "don't take every core.\n"
    "---\n";

constexpr std::string_view introduction =
    "# Kettle: simulators and builds on a shared Mac\n"
    "\n"
    "More than one coding agent shares this Mac. Kettle, a menu bar app, keeps a pool of iOS "
    "simulators that agents take turns on, and a build gate that admits a limited number of "
    "builds at once. Following it keeps the Mac responsive and keeps two agents off one "
    "simulator.\n"
    "\n"
    "## Simulators\n"
    "\n"
    "Take a simulator from Kettle's queue rather than creating, cloning, booting or picking one "
    "by name, because an unqueued simulator is invisible to the cap and can be wiped out from "
    "under you when its pool turn ends.\n"
    "\n"
    "Use the MCP tools when your session lists them: `request_simulator`, `wait_for_simulator`, "
    "`check_request`, `extend_lease`, `release_simulator`, `cancel_request`, `lease_status` and "
    "`queue_status`. In Claude Code through the router each carries the prefix "
    "`mcp__router__harbor__`, for example `mcp__router__harbor__request_simulator`. Without "
    "them, run the same operations from the shell; each prints JSON:\n";

/// What follows the daemon's path on each line of the shell example.
constexpr std::array<std::string_view, 7> shellCommands{
    R"( sim request --agent <name> --minutes <n> --device iphone   # or ipad, "iPhone Duo")",
    R"( sim wait <request_id>            # holds up to 45 s; repeat while status is "queued")",
    " sim extend <lease_id> --minutes <n>",
    " sim release <lease_id>",
    " sim cancel <request_id>",
    " sim status <lease_id>",
    " queue                            # every pool simulator, its holder, and who is waiting",
};

// The last line must stay a list item that ends in a newline: skill() adds one more bullet, the
// one that holds the daemon's path, straight after it.
constexpr std::string_view rules =
    "1. Request one simulator with a stable `agent` name (your worktree or session name) and an "
    "honest estimate of the minutes. One simulator per agent: asking again returns the request "
    "you already hold.\n"
    "2. When the answer is `queued`, call `wait` (or `check_request`) again before "
    "`check_after_s` seconds pass. A request with no check-in before `expires_at` is dropped.\n"
    "3. When the answer is `granted`, use its `udid` everywhere: `xcodebuild -destination "
    "'id=<udid>'`, the Xcode MCP server's destination, `rocketsim --udid <udid>`. A project "
    "script that asks for `SIM_UDID` takes this value. The grant is real when the JSON has "
    "`\"status\": \"granted\"` and a `udid`, and `xcrun simctl list devices booted` lists that "
    "udid.\n"
    "4. Extend before `lease_expires_at` when you need longer. When time runs out while another "
    "agent waits, Kettle wipes the simulator and hands it on, and your next call answers "
    "`turn_over`: stop using that udid.\n"
    "5. Release as soon as you are done for now, including before long stretches of reading "
    "code. Releasing uninstalls your apps, resets the keychain and shuts the simulator down; "
    "pass keep_apps (`--keep-apps`) to skip the uninstall.\n"
    "\n"
    "Leave alone any simulator you do not hold: do not shut it down, erase it or delete it, "
    "because another agent is using it.\n"
    "\n"
    "## Builds\n"
    "\n"
    "Call `xcodebuild` and `swift` by name. Kettle's gate at `~/.local/bin` admits a set number "
    "of builds at once, caps each one's compile tasks and lowers its priority. "
    "`/usr/bin/xcodebuild` and `xcrun xcodebuild` skip the gate, so avoid them.\n"
    "\n"
    "- A build may print `kettle: \u2026 queued` and wait for a slot. That is the gate working; "
    "let it wait.\n"
    "- Exit code 75 means no slot came free within the wait (30 minutes by default). The Mac is "
    "busy: retry later and report it as a busy machine, not a build failure.\n"
    "- Leave `-jobs` and `-j` at the gate's cap or lower; a larger value is lowered to the cap.\n";

/// The shell form of every MCP tool, for agents without the server. The queue's answers name the
/// tools ("Call wait_for_simulator(request_id) now"), so the table reads from tool to command.
/// Each row is the tool, then what follows the daemon's path.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> toolCommands{{
    {"request_simulator(agent, minutes, device, purpose, boot)",
     " sim request --agent <name> --minutes <n> [--device iphone,ipad] [--purpose <text>] "
     "[--no-boot]"},
    {"wait_for_simulator(request_id, max_wait_seconds)",
     " sim wait <request_id> [--max-wait <seconds>] [--no-boot]"},
    {"check_request(request_id)", " sim check <request_id> [--no-boot]"},
    {"check_request(request_id, still_needed=false)", " sim cancel <request_id>"},
    {"cancel_request(request_id)", " sim cancel <request_id>"},
    {"extend_lease(lease_id, minutes)", " sim extend <lease_id> --minutes <n>"},
    {"release_simulator(lease_id, keep_apps)", " sim release <lease_id> [--keep-apps]"},
    {"lease_status(lease_id)", " sim status <lease_id>"},
    {"queue_status", " queue"},
    {"build_status", " builds"},
    {"init_pool(spec)", " sim init-pool <spec> [--cap <n>]"},
}};

// The header rows come last with no blank line after them, since skill() appends the rows of
// `toolCommands` directly and a Markdown table needs its lines to be consecutive.
constexpr std::string_view shellSectionIntroduction =
    "## Every tool from the shell\n"
    "\n"
    "Without Kettle's MCP server, each tool has a shell command that takes the same arguments "
    "and prints the same JSON (`builds` prints a line per build instead). The answers name the "
    "tools, for example \"Call wait_for_simulator(request_id) now\": run the command beside "
    "the tool.\n"
    "\n"
    "| tool | command |\n"
    "|---|---|\n";

// The leading newline leaves a blank line after the last table row, which ends the Markdown table;
// without it this paragraph would be read as another row.
constexpr std::string_view shellSectionClosing =
    "\n"
    "Ask for a pool first when `queue` lists no devices: `init_pool` takes a spec such as "
    "`iphone:6,ipad:2` (kind or exact device type, a colon, how many).\n";

constexpr std::string_view ownSimulatorSection =
    "\n"
    "## Build on your own simulator only\n"
    "\n"
    "The gate refuses an `xcodebuild` whose `-destination` names a pool simulator, by `id=` or "
    "`name=`, that another agent holds. It exits 1 before the build starts, with \"kettle: "
    "<udid> (<name>) is held by <agent> until <time>\": request your own simulator instead of "
    "waiting for that one.\n"
    "\n"
    "A build counts as yours when it runs under the process that was granted the simulator "
    "(your session, through the MCP server or `kettled sim`), or when the variable "
    "`KETTLE_AGENT` holds the `agent` name you requested with. Set it when your builds run "
    "from elsewhere: `KETTLE_AGENT=<name> xcodebuild …`.\n";

/// The skill file's text when it can be read as UTF-8.
std::optional<std::string> readSkill(const fs::path& file) {
    // A file that could not be read and one with invalid UTF-8 look the same to callers: state()
    // counts both as missing and remove() passes over both.
    auto text = readFile(file);
    if (!text || !isValidUTF8(*text)) return std::nullopt;
    return text;
}

// The marker may stand anywhere in the text. A file that the user edited but left the line in
// still counts as Kettle's, and the next install() replaces the edits.
bool hasMarker(std::string_view text) {
    return text.find(marker) != std::string_view::npos;
}

std::string ownershipMessage(const fs::path& file) {
    return file.string() +
           " already exists and Kettle didn\u2019t write it; move it aside to install "
           "Kettle\u2019s "
           "skill";
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. A target's `skillDirs` are handled in the order given here.
const std::vector<Target>& targets() {
    static const std::vector<Target> table{
        {"claude", "Claude Code", {"~/.claude"}, {"~/.claude/skills"}},
        {"codex", "Codex", {"~/.codex"}, {"~/.agents/skills", "~/.codex/skills"}},
        {"cursor", "Cursor", {"~/.cursor"}, {"~/.cursor/skills"}},
        {"agy",
         "Antigravity",
         {"~/.gemini/antigravity", "~/.gemini/config"},
         {"~/.gemini/config/skills"}},
        {"grok", "Grok", {"~/.grok"}, {"~/.grok/skills"}},
    };
    return table;
}

// Only a lone ~ or a leading ~/ is expanded. An absolute path, or a form such as ~other/x, comes
// back unchanged.
fs::path expandTilde(std::string_view path) {
    if (path == "~") return platform::homeDirectory();
    // The slash is dropped with the tilde, because joining a path that starts with a slash would
    // discard the home directory. With the home /Users/me, "~/.codex" becomes /Users/me/.codex.
    if (path.starts_with("~/")) return platform::homeDirectory() / path.substr(2);
    return fs::path(path);
}

fs::path skillFile(std::string_view skillDir) {
    return expandTilde(skillDir) / skillName / "SKILL.md";
}

bool isPresent(const Target& target) {
    for (const auto& home : target.homes) {
        // With an error code passed, exists() reports failure instead of throwing; a home that
        // cannot be examined counts as not there and the next one is tried.
        std::error_code ignored;
        if (fs::exists(expandTilde(home), ignored)) return true;
    }
    return false;
}

// The result depends on `daemonPath` and the constants above, which lets state() find an old copy
// by plain comparison. When the daemon moves or a piece is reworded, the installed copies read as
// outdated.
std::string skill(const fs::path& daemonPath) {
    const std::string daemon = daemonPath.string();
    std::string text;
    text += frontMatter;
    text += marker;
    text += "\n\n";
    text += introduction;
    text += "\n```bash\n";
    // Each command starts with a space, so it joins straight on to the path: /opt/kettled and "
    // queue" give "/opt/kettled queue".
    for (const auto command : shellCommands) {
        text += daemon;
        text += command;
        text += '\n';
    }
    text += "```\n\n";
    text += rules;
    text += "- `build-marshal` (or `" + daemon + " builds`) shows which builds hold the slots.\n";
    text += "\n";
    text += shellSectionIntroduction;
    // Each pair gives one table row. A tool or command must not contain a vertical bar, which
    // would start another cell.
    for (const auto& [tool, command] : toolCommands) {
        text += "| `";
        text += tool;
        text += "` | `";
        text += daemon;
        text += command;
        text += "` |\n";
    }
    text += shellSectionClosing;
    text += ownSimulatorSection;
    return text;
}

// One state stands for all of a target's directories, in this order of precedence: foreign,
// outdated, absent, installed. For Codex, with two directories, one old copy and one missing file
// give outdated; one current copy and one missing file give absent.
State state(const Target& target, const fs::path& daemonPath) {
    if (!isPresent(target)) return {State::Kind::notInstalled, {}};
    const std::string current = skill(daemonPath);
    bool anyMissing = false;
    bool anyStale = false;
    for (const auto& dir : target.skillDirs) {
        const auto file = skillFile(dir);
        const auto text = readSkill(file);
        if (!text) {
            anyMissing = true;
        } else if (!hasMarker(*text)) {
            // Returns at once, since a file without the marker outranks whatever the other
            // directories hold.
            return {State::Kind::foreign, file};
        } else if (*text != current) {
            anyStale = true;
        }
    }
    if (anyStale) return {State::Kind::outdated, {}};
    return {anyMissing ? State::Kind::absent : State::Kind::installed, {}};
}

// Does not ask whether the agent is present; installAll() does that first. Each directory is
// checked just before it is written, so a foreign file in the second is found only after the first
// has its new copy.
Outcome install(const Target& target, const fs::path& daemonPath) {
    const std::string text = skill(daemonPath);
    for (const auto& dir : target.skillDirs) {
        const auto file = skillFile(dir);
        if (const auto existing = readSkill(file); existing && !hasMarker(*existing)) {
            return Outcome::failure(ownershipMessage(file));
        }
        std::error_code error;
        // The error code is tested and not the return value, because create_directories() returns
        // false without an error when the directory already exists.
        if (fs::create_directories(file.parent_path(), error); error) {
            return Outcome::failure(file.parent_path().string() + ": " + error.message());
        }
        if (error = replaceFileAtomically(file, text); error) {
            return Outcome::failure(file.string() + ": " + error.message());
        }
    }
    return Outcome::success();
}

// Goes by the files and does not ask isPresent(), so a copy is found even when the agent's home is
// gone: for Codex, the one in ~/.agents/skills can outlive ~/.codex.
void remove(const Target& target) {
    for (const auto& dir : target.skillDirs) {
        const auto file = skillFile(dir);
        const auto text = readSkill(file);
        if (!text || !hasMarker(*text)) continue;
        std::error_code ignored;
        // The parent is the "kettle" directory, so anything else stored in it goes too, while the
        // skill directory above it stays. A failed deletion is dropped and the loop goes on.
        fs::remove_all(file.parent_path(), ignored);
    }
}

// One target's failure does not stop the others; its message takes the place of "installed" in its
// own pair.
std::vector<std::pair<Target, std::string>> installAll(const fs::path& daemonPath) {
    std::vector<std::pair<Target, std::string>> outcomes;
    for (const auto& target : targets()) {
        if (!isPresent(target)) {
            outcomes.emplace_back(target, "not on this Mac");
            continue;
        }
        outcomes.emplace_back(target, install(target, daemonPath).error.value_or("installed"));
    }
    return outcomes;
}

}  // namespace kettle::AgentIntegrations
