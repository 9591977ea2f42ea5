#pragma once
#include <string>

/// Completion scripts for kettled, generated from the command table so that they offer exactly
/// the words dispatch knows.
namespace kettle::cli {

/// For bash-completion (`completions/kettled`).
std::string bashCompletion();

/// For zsh's function path (`_kettled`).
std::string zshCompletion();

/// For fish (`kettled.fish`).
std::string fishCompletion();

}  // namespace kettle::cli
