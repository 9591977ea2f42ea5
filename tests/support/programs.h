#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "base/shell.h"

namespace kettle::testing {

/// The directory holding kettled, the stand-ins and the test runners.
std::filesystem::path binDir();

/// Runs build/bin/kettled with `arguments` in the current environment (see TempHome).
ShellResult runKettled(const std::vector<std::string>& arguments, double timeoutSeconds = 240);

/// Runs one of the programs in binDir() (a stand-in, kettled).
ShellResult runProgram(const std::string& name, const std::vector<std::string>& arguments,
                       double timeoutSeconds = 240);

}  // namespace kettle::testing
