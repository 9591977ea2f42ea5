#pragma once
#include <string_view>
#include <vector>

#include "command_options.h"
#include "invocation.h"

/// Every command word kettled knows, in one table: dispatch runs from it, `kettled help` reads
/// the extra forms from it, and the shell completions and the manual page are generated from it.
namespace kettle::cli {

/// What dispatch checks of the words before a command runs.
enum class Check { none, udid, buildTool };

/// Options are refused when unknown for the commands that change the system; the others read
/// what they know and ignore the rest.
enum class Options { unchecked, checked };

/// The word a command takes after itself, so that a completion can offer the right things.
enum class Operand { none, udid, buildTool, commandWord, requestID, leaseID, poolSpec, text };

/// One word of a command that has words of its own ("sim request", "runtimes plan").
struct Subcommand {
    std::string_view word;
    std::string_view arguments;  ///< the synopsis after the word
    std::string_view summary;    ///< one line
    CommandOptions options = {};
    Operand operand = Operand::none;
};

struct Command {
    std::string_view word;
    std::string_view arguments;  ///< the synopsis after the word; subcommands have their own
    std::string_view summary;    ///< one line
    int (*run)(const Invocation&) = nullptr;
    Check check = Check::none;
    Options checking = Options::unchecked;
    CommandOptions options = {};
    Operand operand = Operand::none;
    std::vector<Subcommand> subcommands = {};
    /// Forms the usage text leaves out, shown under the command's lines by `kettled help`.
    std::string_view moreHelp = {};
    /// An alias ("--version") is dispatched but not offered by completions or the manual.
    bool alias = false;
};

/// In the order dispatch compares them.
const std::vector<Command>& commandTable();

/// The command `word` names, or null.
const Command* findCommand(std::string_view word);

/// The options of `command`'s subcommand `word`; none when either is unknown.
const CommandOptions& subcommandOptions(std::string_view command, std::string_view word);

}  // namespace kettle::cli
