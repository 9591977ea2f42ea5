#include <cstdio>
#include <string>

#include "commands.h"
#include "usage.h"

namespace kettle::cli {

/// `kettled help [command]`: the usage text, or the lines of one command. Asked for, help is an
/// answer, not a mistake: it exits 0, unless the word names no command.
int helpCommand(const Invocation& invocation) {
    const auto words = invocation.rest();
    if (words.empty()) {
        const auto text = usageText();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    const auto lines = commandHelp(words.front());
    if (lines.empty()) refuseArguments("unknown command " + words.front(), true);
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    return 0;
}

}  // namespace kettle::cli
