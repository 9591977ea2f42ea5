#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kettle::cli {

/// The options a command knows: flags stand alone, valued options take the word after them.
struct CommandOptions {
    std::vector<std::string_view> flags;
    std::vector<std::string_view> valued;
};

/// The first word of `words` that looks like an option ("-x", "--x") and is neither one of
/// `known` nor the value of a valued option before it.
std::optional<std::string> unknownOption(const std::vector<std::string>& words,
                                         const CommandOptions& known);

/// A command that changes the system does nothing on a word it does not know: a typo such as
/// "--remvoe" must not run the command without it. Refuses with "unknown option ‹x›" and the
/// usage text.
void refuseUnknownOptions(const std::vector<std::string>& words, const CommandOptions& known);

}  // namespace kettle::cli
