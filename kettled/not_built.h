#pragma once
#include <string_view>

namespace kettle::cli {

/// The answer of a command whose work is not part of this build yet: a message and exit 1.
int notBuiltYet(std::string_view command);

}  // namespace kettle::cli
