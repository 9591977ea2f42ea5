/*
 * Looks up words by scanning the stored list afresh on each call, with no parsing step, so the
 * lookups can come in any order and do not affect each other. The command table supplies the
 * options kept beside the words.
 */
#include "command_arguments.h"

#include <algorithm>

#include "base/decimal.h"
#include "base/text.h"
#include "command_table.h"

namespace kettle::cli {

std::optional<std::string> CommandArguments::word(size_t index) const {
    if (index >= words_.size()) return std::nullopt;
    return words_[index];
}

std::optional<std::string> CommandArguments::positional(size_t index) const {
    for (const auto& word : words_) {
        if (word.starts_with("--")) continue;
        if (index == 0) return word;
        --index;
    }
    return std::nullopt;
}

std::optional<std::string> CommandArguments::value(std::string_view option) const {
    // Stopping one short of the end leaves a trailing option without a value. The next word is
    // taken as it is: "--set --json" gives "--json" for "--set".
    for (size_t at = 0; at + 1 < words_.size(); ++at) {
        if (words_[at] == option) return words_[at + 1];
    }
    return std::nullopt;
}

std::optional<double> CommandArguments::number(std::string_view option) const {
    const auto text = value(option);
    return text ? parseDecimalNumber(*text) : std::nullopt;
}

bool CommandArguments::flag(std::string_view option) const {
    return std::find(words_.begin(), words_.end(), option) != words_.end();
}

std::vector<std::string> CommandArguments::list(std::string_view option,
                                                std::string_view fallback) const {
    const auto text = value(option);
    return split(text ? std::string_view(*text) : fallback, ',');
}

CommandArguments commandArguments(const Invocation& invocation) {
    // With no command word, or one the table lacks, the options stay empty.
    const auto* command =
        invocation.arguments.empty() ? nullptr : findCommand(invocation.arguments.front());
    return CommandArguments(invocation.rest(), command ? command->options : CommandOptions{});
}

}  // namespace kettle::cli
