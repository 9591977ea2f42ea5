/*
 * Holds the command line's vocabulary as data: each row ties a command word to its help text, the
 * function that runs it, the options it knows and any subcommands. The rows are built once, on the
 * first lookup, and shared from then on. A lookup by word hands out a pointer or reference into
 * that shared table, which callers read but do not own. Adding a command or an option therefore
 * starts with its row here.
 */
#include "command_table.h"

#include <algorithm>

#include "commands.h"

namespace kettle::cli {

namespace {

// In the options pair the first braces hold flags and the second hold options that take a value.
// The place matters to unknownOption: for "iphone:6 --cap -1" it skips "-1" as the value of
// "--cap", but with "--cap" among the flags it would report "-1" as unknown. The names are
// string_views that own nothing, so they must point at text that outlives the table, as these
// literals do.
std::vector<Subcommand> simSubcommands() {
    return {
        {"init-pool",
         "<spec> [--cap N] [--warm N] [--hand-on]",
         "make the simulator pool, e.g. iphone:6,ipad:2",
         {{"--hand-on"}, {"--cap", "--warm"}},
         Operand::poolSpec},
        {"request",
         "--agent A --minutes N [--device iphone] [--purpose P] [--no-boot]",
         "ask for a simulator; a request id to wait on",
         {{"--no-boot"}, {"--agent", "--minutes", "--device", "--purpose"}}},
        {"wait",
         "<request_id> [--max-wait S] [--no-boot]",
         "wait up to S seconds (45) for the request's turn",
         {{"--no-boot"}, {"--max-wait"}},
         Operand::requestID},
        {"check",
         "<request_id> [--no-boot]",
         "the request's turn, without waiting",
         {{"--no-boot"}, {}},
         Operand::requestID},
        {"cancel", "<request_id>", "withdraw a request", {}, Operand::requestID},
        {"status", "<request_id>", "where a request stands", {}, Operand::requestID},
        {"extend",
         "<lease_id> --minutes N",
         "keep a granted simulator longer",
         {{}, {"--minutes"}},
         Operand::leaseID},
        {"release",
         "<lease_id> [--keep-apps]",
         "hand a simulator back; it is wiped",
         {{"--keep-apps"}, {}},
         Operand::leaseID},
    };
}

// Rows that stop after the help text know no options. The empty braces in "download" only hold the
// options' place so that the operand after them lands in its own field.
std::vector<Subcommand> runtimesSubcommands() {
    return {
        {"status", "", "JSON: the macOS 27.2 issue, iOS runtimes, the newest iOS 26 download"},
        {"download",
         "<ver>",
         "download an iOS runtime with Xcode (JSON progress lines)",
         {},
         Operand::text},
        {"plan", "", "JSON: what replacing iOS 27 simulators with the newest iOS 26 would do"},
        {"replace",
         "<udid,...> [--delete-runtimes] [--replace-duos]",
         "replace those simulators (erases them) and drop unused iOS 27 runtimes",
         {{"--delete-runtimes", "--replace-duos"}, {}},
         Operand::udid},
    };
}

// Adjacent literals join, so the last two form one line of help. The init-pool wording is repeated
// from its row above, and a change to one needs the same change in the other.
constexpr std::string_view kSimMoreHelp =
    "  kettled sim init-pool <spec> [--cap N]   make the simulator pool, e.g. iphone:6,ipad:2\n"
    "  kettled sim wait <request_id> [--max-wait S] [--no-boot]   kettled sim check <request_id> "
    "[--no-boot]\n";

constexpr std::string_view kIntegrateMoreHelp =
    "  kettled integrate --mcp          also register Kettle's MCP server with Claude Code, "
    "Cursor and Codex\n";

// Fields are filled by position, so a row must spell out every field before the last one it sets,
// even with an empty value; shorter rows leave the rest at their defaults. The "govern" row lists
// no options because the words after the tool are the build's own arguments. "sim" and "runtimes"
// list none either, since theirs sit with each subcommand. "version" and "--version" are two rows
// running the same function, and the closing true is set on the second alone.
std::vector<Command> makeTable() {
    return {
        {"run", "", "run the governor loop (what the LaunchAgent runs)", runCommand},
        {"once", "", "one pass, then print the state", onceCommand},
        {"status", "", "print the daemon's last state", statusCommand},
        {"slim",
         "<udid> [--set S]",
         "disable the configured services in one simulator now",
         slimCommand,
         Check::udid,
         Options::checked,
         {{}, {"--set"}},
         Operand::udid},
        {"unslim",
         "<udid> [--set S]",
         "lift Kettle's overrides (services return at next boot)",
         unslimCommand,
         Check::udid,
         Options::checked,
         {{}, {"--set"}},
         Operand::udid},
        {"calibrate",
         "<udid> [--restore]",
         "measure stock and slim memory on a real boot (reboots it twice)",
         calibrateCommand,
         Check::udid,
         Options::checked,
         {{"--restore"}, {}},
         Operand::udid},
        {"categories", "", "list service categories", categoriesCommand},
        {"install", "", "install the LaunchAgent and start the daemon", installCommand, Check::none,
         Options::checked},
        {"govern",
         "<xcodebuild|swift> [args]",
         "run a build through Kettle's build gate",
         governCommand,
         Check::buildTool,
         Options::unchecked,
         {},
         Operand::buildTool},
        {"mcp", "", "the agent queue as an MCP server (stdio)", mcpCommand},
        {"builds", "", "the builds holding Kettle's build slots", buildsCommand},
        {"queue", "", "JSON: the simulator pool, its holders and the queue", queueCommand},
        {"take-over-queue", "",
         "install the build gate over build-marshal and own the simulator queue",
         takeOverQueueCommand, Check::none, Options::checked},
        {"sim",
         "<subcommand> ...",
         "the simulator queue from the shell, as JSON",
         simCommand,
         Check::none,
         Options::unchecked,
         {},
         Operand::none,
         simSubcommands(),
         kSimMoreHelp},
        {"integrate",
         "[--remove] [--mcp]",
         "install (or remove) the build gate and Kettle's skill for every agent on this Mac",
         integrateCommand,
         Check::none,
         Options::checked,
         {{"--remove", "--mcp"}, {}},
         Operand::none,
         {},
         kIntegrateMoreHelp},
        {"runtimes",
         "<subcommand> ...",
         "iOS runtimes: status, download, plan, replace",
         runtimesCommand,
         Check::none,
         Options::unchecked,
         {},
         Operand::none,
         runtimesSubcommands()},
        {"uninstall", "", "stop the daemon and remove the LaunchAgent", uninstallCommand,
         Check::none, Options::checked},
        {"doctor",
         "[--json]",
         "check what Kettle needs and say how to fix what fails",
         doctorCommand,
         Check::none,
         Options::checked,
         {{"--json"}, {}}},
        {"help",
         "[command]",
         "the usage text, or the lines of one command",
         helpCommand,
         Check::none,
         Options::unchecked,
         {},
         Operand::commandWord},
        {"version", "", "print kettled's version", versionCommand},
        {"--version",
         "",
         "print kettled's version",
         versionCommand,
         Check::none,
         Options::unchecked,
         {},
         Operand::none,
         {},
         {},
         true},
    };
}

}  // namespace

// The static local is built on the first call, safely even if threads race to it, and stays
// unchanged until the program exits. That is what lets findCommand and subcommandOptions hand out
// pointers and references into it.
const std::vector<Command>& commandTable() {
    static const std::vector<Command> table = makeTable();
    return table;
}

// Matches the whole word, case included, and gives null for a word without a row, so callers must
// test the result. If two rows shared a word, the first would win.
const Command* findCommand(std::string_view word) {
    const auto& table = commandTable();
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const Command& command) { return command.word == word; });
    return found == table.end() ? nullptr : &*found;
}

// The options of one subcommand, such as "sim" with "wait". An unknown command or subcommand
// yields the shared empty options, static so that the reference outlives the call. A caller cannot
// tell that from a subcommand that has no options, such as "cancel".
const CommandOptions& subcommandOptions(std::string_view command, std::string_view word) {
    static const CommandOptions none;
    const auto* found = findCommand(command);
    if (!found) return none;
    for (const auto& subcommand : found->subcommands) {
        if (subcommand.word == word) return subcommand.options;
    }
    return none;
}

}  // namespace kettle::cli
