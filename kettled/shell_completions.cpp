/*
 * Generates the bash, zsh and fish completion scripts as text from the command table. Each public
 * function writes its script's frame, offers the words of the commands that are not aliases, and
 * appends one piece of script per command. A piece offers the command's options and operand
 * directly or, when it has subcommands, first their words and then the options and operand of the
 * one typed. bash and zsh choose by word position inside a case statement, while fish gets
 * independent rules that each carry their own condition.
 */
#include "shell_completions.h"

#include <string_view>
#include <vector>

#include "base/text.h"
#include "command_table.h"

namespace kettle::cli {

namespace {

/// The simulators' UDIDs, for the commands that take one: simctl lists them in parentheses.
constexpr std::string_view kUDIDPipeline =
    "xcrun simctl list devices 2>/dev/null | sed -n 's/.*(\\([0-9A-Fa-f-]\\{36\\}\\)).*/\\1/p'";

/// `text` as one single-quoted word of a POSIX shell (bash and zsh).
std::string posixQuoted(std::string_view text) {
    // Nothing can be escaped inside POSIX single quotes, so a quote closes the text, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

/// `text` as one single-quoted word of fish, where \ and ' are escaped inside quotes.
std::string fishQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        // The backslash goes in front of the character, which then follows as usual: it's becomes
        // 'it\'s'.
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// The pointers refer to the table's own entries, so commandTable must return a table that outlives
// them, not a temporary.
std::vector<const Command*> listedCommands() {
    std::vector<const Command*> commands;
    for (const auto& command : commandTable()) {
        if (!command.alias) commands.push_back(&command);
    }
    return commands;
}

// The qualified name is needed: inside this namespace a plain joined finds this one-argument
// function, which hides the general one.
std::string joined(const std::vector<std::string_view>& words) {
    return kettle::joined(words, " ");
}

// Puts flags before options that take a value. bash and zsh offer both alike; fish keeps them
// apart in fishOptions.
std::vector<std::string_view> optionWords(const CommandOptions& options) {
    std::vector<std::string_view> words = options.flags;
    words.insert(words.end(), options.valued.begin(), options.valued.end());
    return words;
}

std::vector<std::string_view> commandWordList() {
    std::vector<std::string_view> words;
    for (const auto* command : listedCommands()) words.push_back(command->word);
    return words;
}

std::vector<std::string_view> subcommandWords(const Command& command) {
    std::vector<std::string_view> words;
    for (const auto& subcommand : command.subcommands) words.push_back(subcommand.word);
    return words;
}

// ---- bash

/// The bash words that complete `operand` and `options` into COMPREPLY.
std::string bashReply(Operand operand, const CommandOptions& options, std::string_view indent) {
    // Without options the word list is '' and this compgen yields nothing, so the substitution
    // needs no condition.
    std::string words =
        "$(compgen -W " + posixQuoted(joined(optionWords(options))) + " -- \"$cur\")";
    std::string extra;
    switch (operand) {
        case Operand::udid:
            // The pipeline is written into the script and runs at completion time, so the
            // simulators offered are those simctl lists then. The inner double quotes keep its
            // output together as the one argument of -W.
            extra = " $(compgen -W \"$(" + std::string(kUDIDPipeline) + ")\" -- \"$cur\")";
            break;
        case Operand::buildTool:
            extra = " $(compgen -W 'xcodebuild swift' -- \"$cur\")";
            break;
        case Operand::commandWord:
            extra = " $(compgen -W " + posixQuoted(joined(commandWordList())) + " -- \"$cur\")";
            break;
        default:
            break;
    }
    return std::string(indent) + "COMPREPLY=(" + words + extra + ")\n";
}

// In COMP_WORDS, index 0 is kettled, 1 the command and 2 the subcommand or first operand. At index
// 2 the subcommands are offered; beyond it, the nested case goes by the subcommand already typed.
std::string bashCommandCase(const Command& command) {
    std::string text = "        " + std::string(command.word) + ")\n";
    if (command.subcommands.empty()) {
        if (command.operand == Operand::buildTool) {
            // After the tool, the words are the build tool's own.
            text +=
                "            if [[ $COMP_CWORD -gt 2 ]]; then COMPREPLY=($(compgen -f -- "
                "\"$cur\")); return; fi\n";
        }
        text += bashReply(command.operand, command.options, "            ");
        return text + "            ;;\n";
    }
    text += "            if [[ $COMP_CWORD -eq 2 ]]; then\n";
    text += "                COMPREPLY=($(compgen -W " +
            posixQuoted(joined(subcommandWords(command))) + " -- \"$cur\"))\n";
    text += "                return\n            fi\n";
    text += "            case \"${COMP_WORDS[2]}\" in\n";
    for (const auto& subcommand : command.subcommands) {
        text += "                " + std::string(subcommand.word) + ")\n";
        text += bashReply(subcommand.operand, subcommand.options, "                    ");
        text += "                    ;;\n";
    }
    return text + "            esac\n            ;;\n";
}

// ---- zsh

/// "word:summary" for _describe, with the colons of the word escaped.
std::string zshDescribed(std::string_view word, std::string_view summary) {
    // _describe splits an entry at its first unescaped colon, so only the word needs escaping: the
    // word a:b with the summary x gives 'a\:b:x'.
    std::string entry;
    for (const char c : word) {
        if (c == ':') entry += '\\';
        entry += c;
    }
    return posixQuoted(entry + ":" + std::string(summary));
}

std::string zshReply(Operand operand, const CommandOptions& options, std::string_view indent) {
    std::string text;
    const auto words = optionWords(options);
    // Skipped when there are no options, so that no compadd without words is written.
    if (!words.empty()) {
        text += std::string(indent) + "compadd -- " + joined(words) + "\n";
    }
    switch (operand) {
        case Operand::udid:
            text += std::string(indent) + "_kettled_udids\n";
            break;
        case Operand::buildTool:
            text += std::string(indent) + "compadd -- xcodebuild swift\n";
            break;
        case Operand::commandWord:
            text += std::string(indent) + "compadd -- " + joined(commandWordList()) + "\n";
            break;
        default:
            break;
    }
    // With nothing to offer, the branch gets the shell's no-op ":" as its body.
    return text.empty() ? std::string(indent) + ":\n" : text;
}

// zsh counts words from 1: kettled is 1, the command 2, and the subcommand or first operand 3.
// CURRENT > 3 here is therefore the same position as COMP_CWORD > 2 in the bash script, where the
// build tool's own words begin and files are offered.
std::string zshCommandCase(const Command& command) {
    std::string text = "        " + std::string(command.word) + ")\n";
    if (command.subcommands.empty()) {
        if (command.operand == Operand::buildTool) {
            text += "            if (( CURRENT > 3 )); then _files; return; fi\n";
        }
        return text + zshReply(command.operand, command.options, "            ") +
               "            ;;\n";
    }
    text +=
        "            if (( CURRENT == 3 )); then\n                local -a subcommands\n"
        "                subcommands=(";
    for (const auto& subcommand : command.subcommands) {
        text += "\n                    " + zshDescribed(subcommand.word, subcommand.summary);
    }
    text +=
        "\n                )\n                _describe 'subcommand' subcommands\n"
        "                return\n            fi\n";
    // Reached only past the third word, when the subcommand is already there to choose by.
    text += "            case $words[3] in\n";
    for (const auto& subcommand : command.subcommands) {
        text += "                " + std::string(subcommand.word) + ")\n";
        text += zshReply(subcommand.operand, subcommand.options, "                    ");
        text += "                    ;;\n";
    }
    return text + "            esac\n            ;;\n";
}

// ---- fish

std::string fishOptions(const CommandOptions& options, const std::string& condition) {
    std::string text;
    for (const auto flag : options.flags) {
        // fish's -l takes the long name without its dashes, so substr(2) turns --minutes into
        // minutes. Every option in the table must therefore begin with "--".
        text += "complete -c kettled -n " + fishQuoted(condition) + " -l " +
                std::string(flag.substr(2)) + "\n";
    }
    for (const auto valued : options.valued) {
        // -r tells fish that the option needs a value, so the word after it is completed as that
        // value.
        text += "complete -c kettled -n " + fishQuoted(condition) + " -r -l " +
                std::string(valued.substr(2)) + "\n";
    }
    return text;
}

std::string fishOperand(Operand operand, const std::string& condition) {
    // -f keeps file names out of the offers while the condition holds.
    const auto prefix = "complete -c kettled -f -n " + fishQuoted(condition) + " -a ";
    switch (operand) {
        case Operand::udid:
            // fish runs the parenthesized command when it completes, not when the script is
            // loaded. The test for xcrun comes first, so that a machine without it gets no offers
            // and no error. fishQuoted escapes the quotes and backslashes of the pattern for the
            // outer quotes.
            return prefix +
                   fishQuoted(
                       "(command -q xcrun; and xcrun simctl list devices 2>/dev/null | "
                       "string match -r -g "
                       "'\\(([0-9A-Fa-f-]{36})\\)')") +
                   "\n";
        case Operand::buildTool:
            return prefix + fishQuoted("xcodebuild swift") + "\n";
        case Operand::commandWord:
            return prefix + fishQuoted(joined(commandWordList())) + "\n";
        default:
            // Other operands add no line; unlike a zsh branch, a fish script needs no placeholder.
            return {};
    }
}

std::string fishCommand(const Command& command) {
    const std::string seen = "__fish_seen_subcommand_from " + std::string(command.word);
    std::string text;
    if (command.subcommands.empty()) {
        return fishOptions(command.options, seen) + fishOperand(command.operand, seen);
    }
    const auto words = joined(subcommandWords(command));
    for (const auto& subcommand : command.subcommands) {
        // fish tests each rule by itself, so the rule must say when to stop: a subcommand is
        // offered once the command has been typed and only until one of its subcommands has been.
        text += "complete -c kettled -f -n " +
                fishQuoted(seen + "; and not __fish_seen_subcommand_from " + words) + " -a " +
                fishQuoted(subcommand.word) + " -d " + fishQuoted(subcommand.summary) + "\n";
        // Requires both words, so that another command's subcommand of the same name does not
        // bring in these options.
        const auto condition =
            seen + "; and __fish_seen_subcommand_from " + std::string(subcommand.word);
        text += fishOptions(subcommand.options, condition);
        text += fishOperand(subcommand.operand, condition);
    }
    return text;
}

}  // namespace

std::string bashCompletion() {
    std::string text =
        "# bash completion for kettled, generated from its command table\n"
        "_kettled() {\n"
        "    local cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
        "    if [[ $COMP_CWORD -eq 1 ]]; then\n"
        "        COMPREPLY=($(compgen -W " +
        posixQuoted(joined(commandWordList())) +
        " -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    case \"${COMP_WORDS[1]}\" in\n";
    // The command branches go inside the case opened above, in table order; the last line closes
    // it and binds the function to kettled.
    for (const auto* command : listedCommands()) text += bashCommandCase(*command);
    return text + "    esac\n}\ncomplete -F _kettled kettled\n";
}

std::string zshCompletion() {
    // The (f) flag splits the pipeline's output at newlines into one array element per udid, and
    // compadd -a takes the array by its name.
    std::string text =
        "#compdef kettled\n"
        "# zsh completion for kettled, generated from its command table\n"
        "_kettled_udids() {\n"
        "    local -a udids\n"
        "    udids=(${(f)\"$(" +
        std::string(kUDIDPipeline) +
        ")\"})\n"
        "    compadd -a udids\n"
        "}\n"
        "_kettled() {\n"
        "    if (( CURRENT == 2 )); then\n"
        "        local -a commands\n"
        "        commands=(";
    for (const auto* command : listedCommands()) {
        text += "\n            " + zshDescribed(command->word, command->summary);
    }
    text +=
        "\n        )\n"
        "        _describe 'command' commands\n"
        "        return\n"
        "    fi\n"
        "    case $words[2] in\n";
    for (const auto* command : listedCommands()) text += zshCommandCase(*command);
    // zsh loads the file on the first completion and runs its body, which only defines the
    // functions; the closing call makes that first completion answer too.
    return text + "    esac\n}\n_kettled \"$@\"\n";
}

std::string fishCompletion() {
    // The second line turns file names off for kettled as a whole; the rules after it add what is
    // offered.
    std::string text =
        "# fish completion for kettled, generated from its command table\n"
        "complete -c kettled -f\n";
    // __fish_use_subcommand holds only until a command word has been typed, so these offers end
    // where the rules of fishCommand begin.
    for (const auto* command : listedCommands()) {
        text += "complete -c kettled -f -n __fish_use_subcommand -a " + fishQuoted(command->word) +
                " -d " + fishQuoted(command->summary) + "\n";
    }
    for (const auto* command : listedCommands()) text += fishCommand(*command);
    return text;
}

}  // namespace kettle::cli
