#pragma once
#include <filesystem>
#include <string>

/// Where the stand-ins keep their state and how they read their settings. The stand-ins never
/// link KettleKit, so these follow the same rules as its platform layer on their own.
namespace standin {

/// $HOME (the user database when it is unset).
std::filesystem::path homeDirectory();

/// KETTLE_STANDIN_ROOT, else $HOME/.kettle-standin: the place of machine-wide state
/// (installed runtimes, the call log) that macOS keeps outside the home.
std::filesystem::path standinRoot();

/// A number from the environment; `fallback` when unset or not a number.
double environmentNumber(const char* name, double fallback);

/// Appends one line to a file in a single write (O_APPEND), so lines of concurrent processes
/// never interleave. Failures are ignored: this is bookkeeping for tests.
void appendLine(const std::filesystem::path& file, const std::string& line);

/// Writes `bytes` beside `file` and renames it into place.
bool replaceFile(const std::filesystem::path& file, const std::string& bytes);

/// The whole file, or nothing when it cannot be read.
bool readWholeFile(const std::filesystem::path& file, std::string& bytes);

}  // namespace standin
