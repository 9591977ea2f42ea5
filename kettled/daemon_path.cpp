#include "daemon_path.h"

#include <algorithm>
#include <vector>

#include "platform/executable_path.h"

namespace kettle::cli {

namespace {

/// Whether `path` lies inside a versioned Homebrew keg, ".../Cellar/<name>/<version>/...", a
/// folder that `brew upgrade` deletes.
bool insideVersionedKeg(const std::filesystem::path& path) {
    const std::vector<std::filesystem::path> parts(path.begin(), path.end());
    // Cellar, the formula, the version, and at least one name inside the version's folder.
    const auto cellar = std::find(parts.begin(), parts.end(), "Cellar");
    return cellar != parts.end() && parts.end() - cellar >= 4;
}

}  // namespace

std::filesystem::path daemonPath(std::string_view programPath) {
    std::filesystem::path path(programPath);
    if (programPath.find('/') == std::string_view::npos) {
        if (auto executable = platform::executablePath()) path = *executable;
    }
    std::error_code error;
    const auto started = std::filesystem::absolute(path, error).lexically_normal();
    const auto resolved = std::filesystem::weakly_canonical(started, error);
    if (error) return started;
    // Homebrew's links (bin/kettled, opt/kettle) outlive upgrades; the keg they point into does
    // not, so a LaunchAgent or shim naming the keg would start nothing after `brew upgrade`.
    if (insideVersionedKeg(resolved) && !insideVersionedKeg(started)) return started;
    return resolved;
}

}  // namespace kettle::cli
