/*
 * Scans the words up to the last but one, so a trailing "--set" without a value falls back to
 * "default".
 */
#include "set_arg.h"

namespace kettle::cli {

std::string setArg(const std::vector<std::string>& arguments) {
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--set") return arguments[i + 1];
    }
    return "default";
}

}  // namespace kettle::cli
