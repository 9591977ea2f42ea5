#pragma once
#include <plist/plist.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kettle::LaunchAgent {

/// A libplist node that frees itself.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

/// Why `install` failed: the launchctl exit status in the domain "Kettle", or a file system
/// error in its own category's domain. `description` is what the user sees.
struct Failure {
    std::string domain;
    int code = 0;
    std::string description;

    bool operator==(const Failure&) const = default;
};

inline constexpr double kBootTimeout = 20;
inline constexpr double kPrintTimeout = 10;

/// The agent's launchd label.
std::string label();

/// ~/Library/LaunchAgents/<label>.plist
std::filesystem::path plistURL();

/// "gui/<uid>" of the current user, and the agent's service target "gui/<uid>/<label>".
std::string domain();
std::string serviceTarget();

/// The agent's property list: exactly Label, ProgramArguments (the daemon, then "run"),
/// RunAtLoad, KeepAlive, ProcessType, Nice and both log paths (kettled.log in the support
/// directory as it is now).
Plist plist(const std::filesystem::path& daemonPath);

/// The property list as XML; nothing when it cannot be serialised, or when the daemon or log
/// path is not UTF-8 or holds control characters (launchd would not read it back as written).
std::optional<std::string> xml(const std::filesystem::path& daemonPath);

/// The plist file exists.
bool isInstalled();

/// launchd knows the agent (`launchctl print` of the service target exits 0).
bool isLoaded();

/// Unloads any running instance and waits (bounded) until launchd has let go of it, writes the
/// plist atomically and loads it, which starts the daemon at once; a load refused for a moment
/// is tried again a few times. A failed load leaves the new plist in place. Installs and
/// uninstalls take turns through a lock file in the support directory.
std::optional<Failure> install(const std::filesystem::path& daemonPath);

/// Unloads the agent (launchd stops the daemon), waits as `install` does and removes the plist;
/// never fails.
void uninstall();

}  // namespace kettle::LaunchAgent
