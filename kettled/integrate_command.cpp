/*
 * Connects Kettle to the coding agents and build tools of this Mac, or disconnects it, and reports
 * each step on standard output. integrateCommand installs the build shims, then the agents'
 * skills, then registers the MCP servers or hints at it; a failed step does not stop the later
 * ones, and the exit code sums them up. takeOverQueueCommand installs the same shims and then
 * opens the simulator queue, but stops at the first failure. Both hand the installers the daemon
 * path worked out from the program path.
 */
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agents/agent_integrations.h"
#include "agents/mcp_registration.h"
#include "base/failure_text.h"
#include "base/user_error.h"
#include "command_arguments.h"
#include "commands.h"
#include "daemon_path.h"
#include "gate/gate_shims.h"
#include "queue/queue_store.h"
#include "sim/queue_home.h"

namespace kettle::cli {

namespace {

// The newline is joined on first, so that text and line end go out in a single fwrite.
void printLine(const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
}

/// An install failure in Kettle's words: the shim folder and what went wrong there.
std::string shimFailure(const std::error_code& error) {
    std::string text = BuildGate::shimDir().string();
    text += ": ";
    text += error.message();
    return text;
}

constexpr const char* kPathWarning =
    "build gate: a login shell finds another xcodebuild before ~/.local/bin, so builds bypass "
    "the gate; put it first on PATH, e.g. export PATH=\"$HOME/.local/bin:$PATH\" in ~/.zprofile";

constexpr const char* kRegisterHint =
    "MCP server: not registered; kettled integrate --mcp registers it with Claude Code, Cursor "
    "and Codex";

void printServerLine(const MCPRegistration::Client& client, const std::string& text) {
    printLine(client.name + " MCP server: " + text);
}

/// The agents with a skill whose MCP settings Kettle does not write, "Antigravity, Grok".
std::string handRegisteredAgents() {
    std::string names;
    for (const auto& target : AgentIntegrations::targets()) {
        // Clients and targets are matched by exact name, so a target spelled differently from its
        // MCP client would be listed here as well as registered.
        bool written = false;
        for (const auto& client : MCPRegistration::clients()) {
            written = written || client.name == target.name;
        }
        if (written) continue;
        if (!names.empty()) names += ", ";
        names += target.name;
    }
    return names;
}

/// Registers the server with every agent Kettle can, and shows the others what to add.
bool registerServers(const std::filesystem::path& daemon) {
    bool allRegistered = true;
    for (const auto& client : MCPRegistration::clients()) {
        const auto result = MCPRegistration::registerServer(client, daemon);
        printServerLine(client, MCPRegistration::describe(result));
        // The registration has already run by this point, so one client's failure lowers the
        // result without keeping the next clients from being tried.
        allRegistered = allRegistered && !result.failed();
    }
    printLine(handRegisteredAgents() +
              " MCP server: Kettle doesn\u2019t write their settings; add " +
              MCPRegistration::snippet(daemon));
    return allRegistered;
}

/// Takes away Kettle's own entries, saying only what it removed or had to leave.
void unregisterServers() {
    for (const auto& client : MCPRegistration::clients()) {
        const auto result = MCPRegistration::unregisterServer(client);
        using Kind = MCPRegistration::Result::Kind;
        if (result.kind == Kind::absent || result.kind == Kind::none) continue;
        printServerLine(client, MCPRegistration::describe(result));
    }
}

// One registered client is enough to silence the hint in integrateCommand, even while others are
// still unregistered.
bool anyServerRegistered() {
    for (const auto& client : MCPRegistration::clients()) {
        if (MCPRegistration::isRegistered(client)) return true;
    }
    return false;
}

/// Opens the shared simulator queue, creating its store when needed, and gives the queue's home
/// directory; on failure, nothing, with the error's description in `error`.
std::optional<std::filesystem::path> openSharedQueue(std::string& error) {
    try {
        const auto home = queueHome();
        QueueStore::create(home);
        return home;
    } catch (const UserError& failure) {
        // A UserError brings its own description; any other standard exception is turned into text
        // by failureText together with the queue's home.
        error = failure.description;
    } catch (const std::exception& failure) {
        error = failureText(failure, queueHome());
    }
    return std::nullopt;
}

}  // namespace

int integrateCommand(const Invocation& invocation) {
    const auto arguments = commandArguments(invocation);
    const auto daemon = daemonPath(invocation.programPath);
    // Removal wins over --mcp: this branch returns before that flag is looked at, and takes away
    // the server entries whether or not it was given.
    if (arguments.flag("--remove")) {
        for (const auto& target : AgentIntegrations::targets()) AgentIntegrations::remove(target);
        BuildGate::removeShims();
        printLine("removed Kettle's skills and build gate");
        unregisterServers();
        return 0;
    }
    std::error_code error;
    // Failure comes back through `error`, not as an exception; `backup` is set only when there is
    // an earlier xcodebuild to report.
    const auto backup = BuildGate::installShims(daemon, true, error);
    if (error) {
        printLine("build gate: " + shimFailure(error));
    } else {
        std::string line = "build gate: " + BuildGate::shimDir().string();
        if (backup) line += " (previous xcodebuild kept at " + backup->string() + ")";
        printLine(line);
        // Shims that a login shell does not find first gate nothing: say so where it is set up.
        if (!BuildGate::shimsComeFirstOnPath()) printLine(kPathWarning);
    }
    // The shim result is carried into the exit code, so a shim failure still gives 1 when the
    // skills and servers below succeed.
    bool allInstalled = !error;
    for (const auto& [target, outcome] : AgentIntegrations::installAll(daemon)) {
        printLine(target.name + ": " + outcome);
        // The outcome texts are compared literally: an agent missing from this Mac is no failure,
        // while any wording other than these two makes the command exit 1. Rewording them in
        // installAll means changing this line too.
        allInstalled = allInstalled && (outcome == "installed" || outcome == "not on this Mac");
    }
    if (arguments.flag("--mcp")) {
        // registerServers must stay on the left of &&: with the operands swapped, an earlier
        // failure would short-circuit and no server would be registered.
        allInstalled = registerServers(daemon) && allInstalled;
    } else if (!anyServerRegistered()) {
        printLine(kRegisterHint);
    }
    return allInstalled ? 0 : 1;
}

int takeOverQueueCommand(const Invocation& invocation) {
    std::error_code error;
    const auto backup = BuildGate::installShims(daemonPath(invocation.programPath), true, error);
    if (error) {
        printLine("take-over-queue failed: " + shimFailure(error));
        return 1;
    }
    std::string line = "build gate installed in " + BuildGate::shimDir().string();
    if (backup) line += "; the previous xcodebuild is at " + backup->string();
    printLine(line);

    std::string queueError;
    // From here on `queueHome` names this optional and hides the function of the same name.
    const auto queueHome = openSharedQueue(queueError);
    if (!queueHome) {
        printLine("take-over-queue failed: " + queueError);
        // The shims installed above stay in place when the queue cannot be opened; only the exit
        // code and the line tell of the failure.
        return 1;
    }
    printLine("simulator queue: " + queueHome->string());
    return 0;
}

}  // namespace kettle::cli
