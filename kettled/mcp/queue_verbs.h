#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/mcp_tool_backend.h"

/// Every verb of the queue, the pool and the build gate in one table: the MCP tool list, the
/// reading of a tool call's arguments and `kettled sim` all come from its rows, so a verb, its
/// arguments and their defaults are written once.
namespace kettle::MCPServer {

enum class ArgumentType { text, number, flag, devices, object };

/// How `kettled sim` gives an argument.
enum class ShellForm {
    none,          ///< not at all: the fallback applies
    operand,       ///< the first word that does not begin with "--"; required
    option,        ///< the word after `--option`
    flag,          ///< true when `--option` occurs
    clearingFlag,  ///< false when `--option` occurs (`--no-boot`)
};

/// What a verb answers, for the result schema of its tool.
enum class Answer { request, overview, builds, pool };

struct VerbArgument {
    std::string_view name;  ///< as a tool call names it
    ArgumentType type;
    /// Named in the tool's `required`; a required text must also not be empty. Only a required
    /// text is refused when missing from a tool call: a missing number reaches the queue as the
    /// fallback, whose own check names it.
    bool required = false;
    /// The value when absent: a text, a number ("45"), "true" or "false", a comma list. Empty for
    /// a number that is simply absent (null).
    std::string_view fallback = {};
    ShellForm shell = ShellForm::none;
    std::string_view option = {};  ///< `--minutes`, for options and flags
    bool inTool = true;            ///< false for what only the shell gives (`--cap`)
    /// The bounds a tool's schema states for a number (both 0: none).
    int minimum = 0;
    int maximum = 0;
    /// A shell value that does not read as a number counts as absent instead of being refused.
    bool unreadableIsAbsent = false;
    /// Refuses a number the shell gives: the message, or nothing when it will do.
    std::optional<std::string> (*checkShellNumber)(double) = nullptr;
    /// What the shell's messages call the value, when not `name` (`--warm` gives `parked`).
    std::string_view shellName = {};
    /// An object argument's reading from a tool call's arguments (null when absent; throws
    /// UserError naming what is wrong) and its schema.
    nlohmann::json (*readObject)(const nlohmann::json& arguments) = nullptr;
    nlohmann::json (*objectSchema)() = nullptr;
};

using VerbRun = nlohmann::json (*)(ToolBackend&, const nlohmann::json& arguments);

struct QueueVerb {
    std::string_view tool;         ///< the MCP tool's name
    std::string_view shellWord;    ///< the word after `kettled sim`; empty when it has none
    std::string_view synopsis;     ///< what follows the shell word in help
    std::string_view summary;      ///< one line of help for the shell word
    bool refusesUnknownOptions;    ///< the shell word refuses options it does not know
    std::string_view description;  ///< the tool's
    std::vector<VerbArgument> arguments;
    Answer answer;
    VerbRun run;
};

/// In the order the tool list shows them.
const std::vector<QueueVerb>& queueVerbs();

/// The verb of the tool `name`, or null.
const QueueVerb* verbOfTool(std::string_view name);
/// The verb of the shell word `word`, or null.
const QueueVerb* verbOfShellWord(std::string_view word);

/// The arguments of a tool call, typed as the verb's run reads them (texts, numbers, flags,
/// lists of texts; null for an absent number without a fallback). Throws UserError naming the
/// first argument, in the verb's order, that is missing or of the wrong type.
nlohmann::json toolArguments(const QueueVerb& verb, const nlohmann::json& given);

/// The fallback of `argument`, typed.
nlohmann::json fallbackValue(const VerbArgument& argument);

}  // namespace kettle::MCPServer
