/*
 * Builds the usage text and cuts out of it the lines that belong to one command. usageText joins
 * the fixed text with the label and paths, and usageLinesOf scans that result line by line, asking
 * namesCommand which lines start a matching command. commandHelp adds the extra forms from a
 * table. The text is therefore data as well as output: its indentation and spacing decide what the
 * search finds. Commands that cannot go on leave by exception through usage or refuseArguments.
 */
#include "usage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "settings/launch_agent_label.h"
#include "settings/paths.h"

namespace kettle::cli {

namespace {

// Ends inside an open parenthesis, which usageText closes after the label. Keep the layout when
// editing: two blanks before "kettled", single blanks within a command form, at least two before
// its description, and four or more at the start of a continuation line.
constexpr std::string_view kUsage =
    "kettled — limit the processes and resources of booted iOS simulators\n"
    "\n"
    "usage:\n"
    "  kettled run                      run the governor loop (what the LaunchAgent runs)\n"
    "  kettled once                     one pass, then print the state\n"
    "  kettled status                   print the daemon's last state\n"
    "  kettled slim <udid> [--set S]    disable the configured services in one simulator now\n"
    "  kettled unslim <udid> [--set S]  lift Kettle's overrides (services return at next boot)\n"
    "  kettled categories               list service categories\n"
    "  kettled govern <xcodebuild|swift> [args]   run a build through Kettle's build gate\n"
    "  kettled builds                   the builds holding Kettle's build slots\n"
    "  kettled mcp                      the agent queue as an MCP server (stdio)\n"
    "  kettled queue                    JSON: the simulator pool, its holders and the queue\n"
    "  kettled take-over-queue          install the build gate over build-marshal and own the "
    "simulator queue\n"
    "  kettled sim request --agent A --minutes N [--device iphone] [--purpose P] [--no-boot]\n"
    "  kettled sim wait|check|cancel|status <request_id>   kettled sim extend <lease_id> "
    "--minutes N\n"
    "  kettled sim release <lease_id> [--keep-apps]         the queue from the shell, as JSON\n"
    "  kettled integrate [--remove]     install (or remove) the build gate and Kettle's skill for "
    "every agent on this Mac\n"
    "  kettled runtimes status          JSON: the macOS 27.2 issue, iOS runtimes, the newest iOS "
    "26 "
    "download\n"
    "  kettled runtimes download <ver>  download an iOS runtime with Xcode (JSON progress lines)\n"
    "  kettled runtimes plan            JSON: what replacing iOS 27 simulators with the newest iOS "
    "26 would do\n"
    "  kettled runtimes replace <udid,...> [--delete-runtimes] [--replace-duos]\n"
    "                                   replace those simulators (erases them) and drop unused iOS "
    "27 runtimes;\n"
    "                                   iPhone Duo simulators are kept unless --replace-duos\n"
    "  kettled calibrate <udid> [--restore]  measure stock and slim memory on a real boot "
    "(reboots it twice)\n"
    "  kettled install | uninstall      manage the LaunchAgent (";

std::string fullPath(const std::filesystem::path& path) {
    // The error_code overload keeps help from throwing when the path cannot be made absolute; the
    // path is then shown as it was given.
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return (error ? path : absolute).string();
}

}  // namespace

std::string usageText() {
    std::string text(kUsage);
    text += kLaunchAgentLabel;
    text += ")\n\nconfig: " + fullPath(Paths::config()) + "\nstate:  " + fullPath(Paths::state()) +
            "\n";
    return text;
}

void usage() {
    throw UsageRequested{};
}

void refuseArguments(std::string message, bool withUsage) {
    throw ArgumentsRefused{std::move(message), withUsage};
}

namespace {

/// Whether a command line of the usage text ("  kettled sim wait|check …", "  kettled install |
/// uninstall      manage …") names `word`: as its first word, or as an alternative after "|".
bool namesCommand(std::string_view line, std::string_view word) {
    constexpr std::string_view prefix = "  kettled ";
    if (!line.starts_with(prefix)) return false;
    line.remove_prefix(prefix.size());
    // Cuts at the first double blank, which drops the description or a second form on the same
    // line. Without a double blank, find gives npos and the whole line stays.
    line = line.substr(0, line.find("  "));
    bool first = true;
    bool afterBar = false;
    while (!line.empty()) {
        const auto end = std::min(line.find(' '), line.size());
        const auto token = line.substr(0, end);
        // For "install | uninstall", "install" matches as the first token, and "uninstall" matches
        // because the token before it is a lone "|". Bars inside a token, as in "wait|check", do
        // not split it, so "check" is no match there.
        if ((first || afterBar) && token == word) return true;
        afterBar = token == "|";
        first = false;
        // The last token has no blank after it, so end + 1 would pass the end of the view; the
        // minimum keeps remove_prefix within its bounds.
        line.remove_prefix(std::min(end + 1, line.size()));
    }
    return false;
}

}  // namespace

namespace {

/// Forms a command accepts that the usage text leaves out, shown under its lines by `kettled help`
/// and `--help`.
constexpr std::pair<std::string_view, std::string_view> kMoreHelp[] = {
    {"sim",
     "  kettled sim init-pool <spec> [--cap N]   make the simulator pool, e.g. iphone:6,ipad:2\n"
     "  kettled sim wait <request_id> [--max-wait S] [--no-boot]   kettled sim check <request_id> "
     "[--no-boot]\n"},
    {"integrate",
     "  kettled integrate --mcp          also register Kettle's MCP server with Claude Code, "
     "Cursor and Codex\n"},
    {"help", "  kettled help [command]           the usage text, or the lines of one command\n"},
    {"version", "  kettled version | --version      print kettled's version\n"},
    {"--version", "  kettled version | --version      print kettled's version\n"},
};

}  // namespace

// Words found only in the table, such as "version", get their help from there alone. An unknown
// word matches neither source and gives an empty string.
std::string commandHelp(std::string_view word) {
    auto lines = usageLinesOf(word);
    for (const auto& [command, more] : kMoreHelp) {
        if (command == word) lines += more;
    }
    return lines;
}

std::string usageLinesOf(std::string_view word) {
    // Kept in a local because each line below is a view into it; matching lines are copied into
    // the result.
    const auto text = usageText();
    std::string lines;
    bool inCommand = false;
    size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        const std::string_view line(text.data() + start, end - start);
        // A line indented past the command column continues the command above it.
        const bool continuation = line.starts_with("    ");
        // A continuation line inherits the decision made for the line above. Every other line
        // decides anew, so a blank line or the "config:" line ends the command's block.
        inCommand = continuation ? inCommand : namesCommand(line, word);
        if (inCommand) {
            lines += line;
            lines += '\n';
        }
        // Steps over the line break. After a last line without one, start lands past the size and
        // the loop ends.
        start = end + 1;
    }
    return lines;
}

int printUsage() {
    const auto text = usageText();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 2;
}

}  // namespace kettle::cli
