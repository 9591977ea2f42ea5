#pragma once
#include <string_view>

namespace kettle {

/// Compares version texts with runs of digits taken as numbers ("26.10" is newer than "26.9",
/// "26.09" equals "26.9") and every other character as itself. Negative, zero or positive.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace kettle
