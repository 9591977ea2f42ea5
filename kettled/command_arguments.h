#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_options.h"
#include "invocation.h"

namespace kettle::cli {

/// The words after a command word, read the one way every command reads them: words by their
/// place, `--option value` (the word after the option's first occurrence), flags, comma lists,
/// and positional words (the words that do not begin with "--").
class CommandArguments {
  public:
    /// `options` are those the command knows, for `refuseUnknownOptions`.
    CommandArguments(std::vector<std::string> words, CommandOptions options)
        : words_(std::move(words)), options_(std::move(options)) {}

    const std::vector<std::string>& words() const { return words_; }
    const CommandOptions& options() const { return options_; }

    /// The word at `index` (0 is the first after the command word), whatever it is; nothing
    /// when there are fewer.
    std::optional<std::string> word(size_t index) const;

    /// The `index`-th word that does not begin with "--" (0 is the first); nothing when there
    /// are fewer. The value of an option counts too: "--minutes 15 ID" has "15" first.
    std::optional<std::string> positional(size_t index) const;

    /// The word after the first `option` that has one; nothing when no `option` is followed
    /// by a word.
    std::optional<std::string> value(std::string_view option) const;

    /// `value(option)` as a decimal number; nothing when absent or no number.
    std::optional<double> number(std::string_view option) const;

    /// Whether `option` occurs.
    bool flag(std::string_view option) const;

    /// `value(option)` cut at its commas, or `fallback` cut so when the option is absent.
    std::vector<std::string> list(std::string_view option, std::string_view fallback) const;

  private:
    std::vector<std::string> words_;
    CommandOptions options_;
};

/// The words after the command word of `invocation`, with the options its row of the command
/// table knows.
CommandArguments commandArguments(const Invocation& invocation);

}  // namespace kettle::cli
