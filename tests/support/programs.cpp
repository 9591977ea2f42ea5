/*
 * Runs programs by name from the directory of the current executable, so tests use the binaries
 * built beside them; the kettled helper passes through the general one.
 */
#include "programs.h"
#include "platform/executable_path.h"

namespace kettle::testing {

std::filesystem::path binDir() {
    return platform::executableDirectory();
}

ShellResult runKettled(const std::vector<std::string>& arguments, double timeoutSeconds) {
    return runProgram("kettled", arguments, timeoutSeconds);
}

ShellResult runProgram(const std::string& name, const std::vector<std::string>& arguments,
                       double timeoutSeconds) {
    return Shell::run((binDir() / name).string(), arguments, timeoutSeconds);
}

}  // namespace kettle::testing
