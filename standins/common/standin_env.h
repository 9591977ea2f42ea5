#pragma once
#include <filesystem>
#include <string>

/// Where the stand-ins keep their state and how they read their settings.
namespace standin {

/// A number from the environment; `fallback` when unset or not a number.
double environmentNumber(const char* name, double fallback);

/// Appends one line to a file in a single write (O_APPEND), so lines of concurrent processes
/// never interleave. Failures are ignored: this is bookkeeping for tests.
void appendLine(const std::filesystem::path& file, const std::string& line);

/// Creates the folder of `file` when missing, then replaces `file` atomically with `bytes`.
bool replaceFile(const std::filesystem::path& file, const std::string& bytes);

/// KETTLE_STANDIN_ROOT, else $HOME/.kettle-standin: where machine-wide state lives.
std::filesystem::path standinRoot();

}  // namespace standin
