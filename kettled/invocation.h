#pragma once
#include <string>
#include <vector>

namespace kettle::cli {

/// How kettled was started: its zeroth argument and the rest, the command word first.
struct Invocation {
    std::string programPath;
    std::vector<std::string> arguments;

    /// The arguments after the command word, for commands that hand them on.
    std::vector<std::string> rest() const {
        return arguments.empty() ? std::vector<std::string>{}
                                 : std::vector<std::string>(arguments.begin() + 1, arguments.end());
    }
};

}  // namespace kettle::cli
