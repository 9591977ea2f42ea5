#pragma once
#include <functional>
#include <string_view>

namespace kettle {

/// Prints one line "‹ISO 8601 UTC timestamp› ‹message›" to standard output in a single write,
/// so lines from several threads never mix.
void log(std::string_view message);

/// The shape of `log`, handed to the governor and the slimmer as their progress callback.
using LogFunction = std::function<void(std::string_view)>;

}  // namespace kettle
