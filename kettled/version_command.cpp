/*
 * Prints the program name and its version constant as one line and returns 0.
 */
#include <cstdio>
#include <string>

#include "commands.h"
#include "kettle_version.h"

namespace kettle::cli {

int versionCommand(const Invocation&) {
    const std::string line = std::string("kettled ") + kKettleVersion + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
}

}  // namespace kettle::cli
