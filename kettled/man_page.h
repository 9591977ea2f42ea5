#pragma once
#include <string>
#include <string_view>

namespace kettle::cli {

/// The manual page kettled(1) in roff, generated from the command table; `version` goes in its
/// title line.
std::string manPage(std::string_view version);

}  // namespace kettle::cli
