#include "daemon_path.h"

namespace kettle::cli {

std::filesystem::path daemonPath(std::string_view programPath) {
    const std::filesystem::path path(programPath);
    std::error_code error;
    auto resolved =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    return error ? std::filesystem::absolute(path).lexically_normal() : resolved;
}

}  // namespace kettle::cli
