/*
 * Finds the first option-like word a command does not know, and turns it into a refusal.
 */
#include "command_options.h"

#include <algorithm>

#include "usage.h"

namespace kettle::cli {

namespace {

bool contains(const std::vector<std::string_view>& names, std::string_view word) {
    return std::find(names.begin(), names.end(), word) != names.end();
}

}  // namespace

std::optional<std::string> unknownOption(const std::vector<std::string>& words,
                                         const CommandOptions& known) {
    for (size_t index = 0; index < words.size(); ++index) {
        const auto& word = words[index];
        if (contains(known.valued, word)) {
            // Steps over the option's value, so a value such as "-5" is not taken for an option.
            ++index;
            continue;
        }
        // A lone "-" passes. Names must match whole, so "--cap=3" is unknown even where "--cap" is
        // known.
        if (word.size() > 1 && word.front() == '-' && !contains(known.flags, word)) return word;
    }
    return std::nullopt;
}

void refuseUnknownOptions(const std::vector<std::string>& words, const CommandOptions& known) {
    if (const auto word = unknownOption(words, known)) {
        refuseArguments("unknown option " + *word, true);
    }
}

}  // namespace kettle::cli
