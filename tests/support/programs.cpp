#include "programs.h"

namespace kettle::testing {

std::filesystem::path binDir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

ShellResult runKettled(const std::vector<std::string>& arguments, double timeoutSeconds) {
    return runProgram("kettled", arguments, timeoutSeconds);
}

ShellResult runProgram(const std::string& name, const std::vector<std::string>& arguments,
                       double timeoutSeconds) {
    return Shell::run((binDir() / name).string(), arguments, timeoutSeconds);
}

}  // namespace kettle::testing
