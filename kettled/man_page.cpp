/*
 * Builds the roff source of the manual page as one string. The COMMANDS section is made from
 * commandTable(), so a command added there shows up here by itself, while the other sections are
 * fixed text. Words from the table and the version go through roff(); the fixed strings are roff
 * source already and are appended untouched, so they must carry their own escapes.
 */
#include "man_page.h"

#include "command_table.h"

namespace kettle::cli {

namespace {

/// `text` safe in roff running text: backslashes doubled as \e, hyphens as \-, and a line that
/// would start with a control character guarded.
std::string roff(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        // Roff would read a bare backslash as the start of an escape. A plain hyphen may be
        // typeset as a different character, so "--mcp" becomes "\-\-mcp" and can be copied from
        // the page as typed.
        if (c == '\\') {
            escaped += "\\e";
        } else if (c == '-') {
            escaped += "\\-";
        } else {
            escaped += c;
        }
    }
    // Only the start of the text is guarded, so callers should pass a single line. The inserted \&
    // prints nothing: ".zprofile" becomes "\&.zprofile" and is shown as it was, instead of being
    // taken for a request.
    if (!escaped.empty() && (escaped.front() == '.' || escaped.front() == '\'')) {
        escaped.insert(0, "\\&");
    }
    return escaped;
}

// After .TP the next line is the tag and what follows is its indented body, so the caller must
// append the summary straight after this. "help" with "[command]" gives a bold "kettled help" and
// an italic "[command]".
std::string commandHeading(std::string_view words, std::string_view arguments) {
    std::string line = ".TP\n\\fBkettled " + roff(words) + "\\fR";
    if (!arguments.empty()) line += " \\fI" + roff(arguments) + "\\fR";
    return line + "\n";
}

std::string commandEntries() {
    std::string text;
    for (const auto& command : commandTable()) {
        // An alias gets no entry of its own, which keeps the same command from being listed twice.
        if (command.alias) continue;
        if (command.subcommands.empty()) {
            text += commandHeading(command.word, command.arguments) + roff(command.summary) + "\n";
            continue;
        }
        // For a command with subcommands only these entries appear; its own arguments and summary
        // are not printed.
        for (const auto& subcommand : command.subcommands) {
            text += commandHeading(std::string(command.word) + " " + std::string(subcommand.word),
                                   subcommand.arguments) +
                    roff(subcommand.summary) + "\n";
        }
    }
    return text;
}

// Each "\n" matters: a macro such as .RB works only at the start of a line, so the lines around it
// have to end where they do.
constexpr std::string_view kDescription =
    ".SH DESCRIPTION\n"
    "kettled keeps a Mac usable while coding agents run iOS simulators and Xcode builds on it.\n"
    "Run by its LaunchAgent, it governs every booted simulator: it disables the services a\n"
    "simulator does not need, lowers its priority and shuts simulators down over the memory and\n"
    "boot limits of config.json.\n"
    "It lends the simulators of a pool to agents one at a time, through MCP tools\n"
    ".RB ( \"kettled mcp\" )\n"
    "and shell commands\n"
    ".RB ( \"kettled sim\" ),\n"
    "and lets a few builds run at once through shims for xcodebuild and swift in ~/.local/bin.\n"
    ".PP\n"
    "Asked for with \\-h or \\-\\-help after its word, a command prints its lines of the usage\n"
    "text and does nothing else.\n";

// Exit codes, variables and paths are written out by hand here, so a change to them elsewhere must
// be repeated in this text.
constexpr std::string_view kTail =
    ".SH EXIT STATUS\n"
    ".TP\n.B 0\nsuccess\n"
    ".TP\n.B 1\nthe command failed; it says why\n"
    ".TP\n.B 2\nthe words could not be read (the usage text, or one line saying which word)\n"
    ".TP\n.B 75\na gated build found no build slot within buildWaitSeconds\n"
    ".TP\n.B 127\na gated build tool could not be started\n"
    ".SH ENVIRONMENT\n"
    ".TP\n.B KETTLE_HOME\n"
    "the support directory (config.json, state.json, kettled.log); by default\n"
    "~/Library/Application Support/Kettle\n"
    ".TP\n.B HARBOR_HOME\n"
    "the simulator queue's directory (queue.db, pool.json, leases); by default ~/.config/harbor\n"
    ".TP\n.B KETTLE_GATE_OFF\n"
    "set to 1, the build shims run the real tool without the gate\n"
    ".TP\n.B KETTLE_AGENT\n"
    "the agent a build belongs to: an xcodebuild aimed at a pool simulator runs only when that\n"
    "agent holds it (or the build runs below the process that asked for it)\n"
    ".TP\n.B KETTLE_RUNTIME_INDEX_URL\n"
    "where runtimes status reads the index of downloadable runtimes\n"
    ".SH FILES\n"
    ".TP\n.I config.json\nthe settings, in the support directory\n"
    ".TP\n.I state.json\nwhat the daemon found in its last pass\n"
    ".TP\n.I kettled.log\nthe daemon's log\n"
    ".TP\n.I ~/Library/LaunchAgents/dev.kettle.kettled.plist\nthe LaunchAgent\n"
    ".TP\n.I ~/.local/bin/xcodebuild, ~/.local/bin/swift\nthe build gate's shims\n"
    ".SH SEE ALSO\n"
    ".BR xcrun (1),\n.BR xcodebuild (1),\n.BR launchctl (1)\n";

}  // namespace

std::string manPage(std::string_view version) {
    std::string text = ".\\\" The manual of kettled, generated from its command table.\n";
    // The date field of .TH is left empty, so the page depends only on the version and the command
    // table.
    text += ".TH KETTLED 1 \"\" \"kettled " + roff(version) + "\" \"User Commands\"\n";
    text += ".SH NAME\nkettled \\- limit the processes and resources of booted iOS simulators\n";
    text += ".SH SYNOPSIS\n.B kettled\n.I command\n.RI [ arguments ]\n";
    text += kDescription;
    text += ".SH COMMANDS\n" + commandEntries();
    text += kTail;
    return text;
}

}  // namespace kettle::cli
