#include "daemon_path.h"

#include "platform/executable_path.h"

namespace kettle::cli {

std::filesystem::path daemonPath(std::string_view programPath) {
    std::filesystem::path path(programPath);
    if (programPath.find('/') == std::string_view::npos) {
        if (auto executable = platform::executablePath()) path = *executable;
    }
    std::error_code error;
    auto resolved =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    return error ? std::filesystem::absolute(path).lexically_normal() : resolved;
}

}  // namespace kettle::cli
