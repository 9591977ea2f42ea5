/*
 * Builds the whole line first, so that standard output gets it in one write of exactly its length.
 */
#include "not_built.h"

#include <cstdio>
#include <string>

namespace kettle::cli {

int notBuiltYet(std::string_view command) {
    const std::string line = std::string(command) + ": not built yet\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 1;
}

}  // namespace kettle::cli
