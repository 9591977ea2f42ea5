#pragma once
#include <string>
#include <vector>

namespace kettle::cli {

/// The value after the first "--set" that has one, else "default": the device set to act on.
std::string setArg(const std::vector<std::string>& arguments);

}  // namespace kettle::cli
