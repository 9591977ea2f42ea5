#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "base/failure_text.h"
#include "command_table.h"
#include "commands.h"
#include "settings/paths.h"
#include "usage.h"

namespace kettle::cli {

namespace {

bool passes(Check check, const std::vector<std::string>& arguments) {
    switch (check) {
        case Check::none:
            return true;
        case Check::udid:
            return arguments.size() >= 2;
        case Check::buildTool:
            return arguments.size() >= 2 &&
                   (arguments[1] == "xcodebuild" || arguments[1] == "swift");
    }
    return false;
}

bool isHelpWord(std::string_view word) {
    return word == "-h" || word == "--help";
}

/// Whether the words after the command word ask for its help. A gated build's own words, after
/// its tool, belong to the tool ("xcodebuild -help" is xcodebuild's).
bool asksForHelp(const std::vector<std::string>& arguments) {
    const size_t end =
        arguments.front() == "govern" ? std::min<size_t>(arguments.size(), 2) : arguments.size();
    return std::any_of(arguments.begin() + 1, arguments.begin() + static_cast<ptrdiff_t>(end),
                       isHelpWord);
}

void print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

int printRefusal(const ArgumentsRefused& refusal) {
    print(refusal.message + "\n");
    return refusal.withUsage ? printUsage() : 2;
}

/// Prints "<command>: <what went wrong, in Kettle's words>" and gives exit code 1.
int reportFailure(std::string_view word, const std::exception& failure) {
    std::string line(word);
    line += ": ";
    line += failureText(failure, Paths::supportDir());
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 1;
}

}  // namespace

std::vector<std::string_view> commandWords() {
    std::vector<std::string_view> words;
    for (const auto& command : commandTable()) words.push_back(command.word);
    return words;
}

int dispatch(const Invocation& invocation) {
    if (invocation.arguments.empty()) return printUsage();
    if (const auto* entry = findCommand(invocation.arguments.front())) {
        // Asking for help never acts: it prints the command's lines and nothing else runs.
        if (asksForHelp(invocation.arguments)) {
            const auto lines = commandHelp(entry->word);
            print(lines.empty() ? usageText() : lines);
            return 2;
        }
        if (!passes(entry->check, invocation.arguments)) return printUsage();
        try {
            if (entry->checking == Options::checked) {
                refuseUnknownOptions(invocation.rest(), entry->options);
            }
            return entry->run(invocation);
        } catch (const UsageRequested&) {
            return printUsage();
        } catch (const ArgumentsRefused& refusal) {
            return printRefusal(refusal);
        } catch (const std::exception& failure) {
            // The last line of defence: a library's own text never reaches the user.
            return reportFailure(entry->word, failure);
        }
    }
    return printUsage();
}

}  // namespace kettle::cli
