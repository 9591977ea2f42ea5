#pragma once
#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// The host launchd of a stand-in Mac: one job per loaded label of a user's GUI domain, each
/// kept by a supervisor process, and a registry of the loaded jobs below the stand-in root.
namespace standin {

/// What the supervisor takes from a job's property list.
struct LaunchdJob {
    std::string label;
    std::filesystem::path plist;
    std::vector<std::string> programArguments;
    bool runAtLoad = false;
    bool keepAlive = false;
    int nice = 0;
    std::string standardOutPath;
    std::string standardErrorPath;
    /// `EnvironmentVariables`: set in the job's environment over launchd's own.
    std::vector<std::pair<std::string, std::string>> environmentVariables;
};

/// The job a property list describes; nothing when it is not one launchd would load (no
/// dictionary, no usable Label, no ProgramArguments of strings, keys of the wrong type).
std::optional<LaunchdJob> readJob(const std::filesystem::path& plist);

/// A label that can name a file of the registry: not empty, no "/", not "." or "..".
bool isUsableLabel(const std::string& label);

/// "gui/<uid>" and its folder below the stand-in root; nothing for another form.
struct Domain {
    std::string name;  ///< "gui/501"
    std::string uid;
};
std::optional<Domain> parseDomain(const std::string& text);

/// "gui/<uid>/<label>"
struct ServiceTarget {
    Domain domain;
    std::string label;
};
std::optional<ServiceTarget> parseServiceTarget(const std::string& text);

/// <root>/launchd/gui/<uid>
std::filesystem::path registryDir(const Domain& domain);
/// <registryDir>/<label>.json, written by the job's supervisor while the job is loaded.
std::filesystem::path registryEntry(const Domain& domain, const std::string& label);
/// <root>/launchd/launchd.log: one line per job start, exit and unload.
std::filesystem::path journal();

/// A process that exists and is not a zombie.
bool processAlive(pid_t pid);

/// The registry entry of a loaded label, or nothing. An entry whose supervisor has gone is
/// stale and removed.
std::optional<nlohmann::json> loadedEntry(const Domain& domain, const std::string& label);

}  // namespace standin
