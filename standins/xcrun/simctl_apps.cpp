/*
 * Answers the app commands from the simulator's data folder, which is itself the only record of
 * installed apps. An installed app is a bundle container holding the .app folder plus a data
 * container, whose metadata plist names the app it belongs to. Listing, installing and
 * uninstalling rescan these folders, and the commands that change them hold the device lock while
 * they do. A fixed table of system apps is merged into listings and protected from install and
 * uninstall.
 */
#include <cstdio>
#include <map>

#include "base/file_lock.h"
#include "catalogue.h"
#include "openstep.h"
#include "plist_json.h"
#include "simctl_commands.h"
#include "simctl_error.h"

namespace standin {

namespace {

namespace fs = std::filesystem;

// Written into both containers by installCommand. The data container's folder name is a fresh
// UUID, so this file is what links it to its app.
const char* const kMetadataFile = ".com.apple.mobile_container_manager.metadata.plist";

struct SystemApp {
    const char* identifier;
    const char* name;
    const char* folder;
};

// One row here affects the listing, the installed check and the refusals in install and uninstall
// together.
constexpr SystemApp kSystemApps[] = {
    {"com.apple.mobilesafari", "Safari", "MobileSafari"},
    {"com.apple.Preferences", "Settings", "Preferences"},
    {"com.apple.mobileslideshow", "Photos", "MobileSlideShow"},
    {"com.apple.MobileSMS", "Messages", "MobileSMS"},
    {"com.apple.Maps", "Maps", "Maps"},
};

fs::path bundleContainers(const DeviceRecord& device) {
    return device.dataPath() / "Containers/Bundle/Application";
}
fs::path dataContainers(const DeviceRecord& device) {
    return device.dataPath() / "Containers/Data/Application";
}

std::string fileURL(const fs::path& path) {
    return "file://" + path.string() + "/";
}

/// The container folders (bundle or data) whose metadata names `identifier`.
std::vector<fs::path> containersOf(const fs::path& root, const std::string& identifier) {
    std::vector<fs::path> result;
    std::error_code error;
    // With an error code passed in, a root that does not exist yet gives an empty loop instead of
    // an exception, so a device without user apps needs no special case.
    for (const auto& item : fs::directory_iterator(root, error)) {
        const auto metadata = readPlist(item.path() / kMetadataFile);
        if (metadata && metadata->is_object() &&
            metadata->value("MCMMetadataIdentifier", "") == identifier) {
            result.push_back(item.path());
        }
    }
    return result;
}

// An app found on disk, with its parsed Info.plist. userApps only returns entries whose
// CFBundleIdentifier is a string, which lets the other functions read it without checking again.
struct InstalledApp {
    fs::path container;
    fs::path bundle;
    nlohmann::json info;
};

std::vector<InstalledApp> userApps(const DeviceRecord& device) {
    std::vector<InstalledApp> result;
    std::error_code error;
    for (const auto& container : fs::directory_iterator(bundleContainers(device), error)) {
        // A plain file among the containers cannot be opened as a folder; its error stays in this
        // variable and the outer scan carries on.
        std::error_code inner;
        for (const auto& item : fs::directory_iterator(container.path(), inner)) {
            if (item.path().extension() != ".app") continue;
            auto info = readPlist(item.path() / "Info.plist");
            // Indexing adds a null member when the key is missing, so the string test rejects such
            // a bundle without throwing.
            if (info && info->is_object() && (*info)["CFBundleIdentifier"].is_string()) {
                result.push_back({container.path(), item.path(), *info});
            }
        }
    }
    return result;
}

nlohmann::json userAppEntry(const DeviceRecord& device, const InstalledApp& app) {
    const auto identifier = app.info["CFBundleIdentifier"].get<std::string>();
    // Names fall back step by step: for Demo.app with neither key set, CFBundleName becomes "Demo"
    // and the display name follows it.
    const auto name = app.info.value("CFBundleName", app.bundle.stem().string());
    const auto data = containersOf(dataContainers(device), identifier);
    nlohmann::json entry = {
        {"ApplicationType", "User"},
        {"Bundle", fileURL(app.bundle)},
        {"BundleContainer", fileURL(app.container)},
        {"CFBundleDisplayName", app.info.value("CFBundleDisplayName", name)},
        {"CFBundleExecutable", app.info.value("CFBundleExecutable", app.bundle.stem().string())},
        {"CFBundleIdentifier", identifier},
        {"CFBundleName", name},
        {"CFBundleVersion", app.info.value("CFBundleVersion", "1")},
        {"GroupContainers", nlohmann::json::object()},
        {"Path", app.bundle.string()},
        {"SBAppTags", nlohmann::json::array()},
    };
    // The key is left out when no data container names this app. If several do, the first one the
    // folder scan returned is used.
    if (!data.empty()) entry["DataContainer"] = fileURL(data.front());
    return entry;
}

nlohmann::json systemAppEntry(const DeviceRecord& device, const SystemApp& app) {
    const auto catalogue = Catalogue::load();
    const auto* runtime = catalogue.runtime(device.runtime);
    // A device may refer to a runtime the catalogue does not know; the fixed root keeps its system
    // apps listed all the same.
    const std::string root = runtime != nullptr
                                 ? catalogue.runtimeJSON(*runtime)["runtimeRoot"].get<std::string>()
                                 : std::string("/RuntimeRoot");
    const auto path = root + "/Applications/" + app.folder + ".app";
    return {
        {"ApplicationType", "System"},
        {"Bundle", "file://" + path + "/"},
        {"CFBundleDisplayName", app.name},
        {"CFBundleExecutable", app.folder},
        {"CFBundleIdentifier", app.identifier},
        {"CFBundleName", app.name},
        {"CFBundleVersion", "1.0"},
        {"GroupContainers", nlohmann::json::object()},
        {"Path", path},
        {"SBAppTags", nlohmann::json::array()},
    };
}

bool isSystemApp(const std::string& identifier) {
    for (const auto& app : kSystemApps) {
        if (identifier == app.identifier) return true;
    }
    return false;
}

void removeApp(const DeviceRecord& device, const std::string& identifier) {
    std::error_code ignored;
    // userApps has finished its scan and returned a list, so deleting folders here does not
    // disturb a running directory iteration.
    for (const auto& app : userApps(device)) {
        // The whole container goes, not just the .app folder, so its metadata file does not stay
        // behind. Removal errors are ignored.
        if (app.info["CFBundleIdentifier"] == identifier) fs::remove_all(app.container, ignored);
    }
    for (const auto& container : containersOf(dataContainers(device), identifier)) {
        fs::remove_all(container, ignored);
    }
}

SimctlError installError(const std::string& detail) {
    return {1,
            "An error was encountered processing the command (domain=IXUserPresentableErrorDomain, "
            "code=1):\nFailed to install the requested application\n" +
                detail};
}

}  // namespace

bool isInstalledApp(const DeviceRecord& device, const std::string& identifier) {
    // Checking the table first answers for system apps without touching the disk.
    if (isSystemApp(identifier)) return true;
    for (const auto& app : userApps(device)) {
        if (app.info["CFBundleIdentifier"] == identifier) return true;
    }
    return false;
}

int listappsCommand(const DeviceSet& set, const Arguments& arguments) {
    requireArguments(arguments, 1, "listapps <device>");
    const auto device = findDevice(set, arguments[0]);
    requireBooted(device, "lookup");
    // A JSON object keeps its keys sorted, so the output is ordered by identifier whatever the
    // order of insertion. Two bundles with the same identifier would share one entry, the later
    // replacing the earlier.
    auto apps = nlohmann::json::object();
    for (const auto& app : kSystemApps) apps[app.identifier] = systemAppEntry(device, app);
    for (const auto& app : userApps(device)) {
        apps[app.info["CFBundleIdentifier"].get<std::string>()] = userAppEntry(device, app);
    }
    const auto text = openStepText(apps);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

int installCommand(const DeviceSet& set, const Arguments& arguments) {
    requireArguments(arguments, 2, "install <device> <path>");
    const auto device = findDevice(set, arguments[0]);
    requireBooted(device, "lookup");
    std::error_code error;
    const fs::path source = fs::absolute(arguments[1], error);
    const auto info = readPlist(source / "Info.plist");
    // The order of these tests matters: error still holds the result of fs::absolute until
    // is_directory overwrites it, and info must be known to exist before it is dereferenced.
    if (error || !fs::is_directory(source, error) || !info || !info->is_object() ||
        !(*info)["CFBundleIdentifier"].is_string()) {
        throw installError("The application at " + arguments[1] +
                           " is missing or has no CFBundleIdentifier in its Info.plist.");
    }
    const auto identifier = (*info)["CFBundleIdentifier"].get<std::string>();
    if (isSystemApp(identifier))
        throw installError("A system app has the identifier " + identifier + ".");
    // Taken only once the source has been accepted, so a bad path leaves an installed copy alone.
    // It is held until return and covers both the removal and the copy.
    const auto lock = kettle::FileLock::onFile(device.lockFile());
    // Installing over an existing app replaces it completely: its data container is removed too,
    // and the new copy starts with an empty one.
    removeApp(device, identifier);
    const auto container = bundleContainers(device) / newUUID();
    const auto data = dataContainers(device) / newUUID();
    fs::create_directories(container, error);
    fs::copy(source, container / source.filename(), fs::copy_options::recursive, error);
    if (error) throw installError(error.message());
    // Creating Documents also creates the data container above it, where the metadata is written
    // next.
    fs::create_directories(data / "Documents", error);
    writePlist(container / kMetadataFile, {{"MCMMetadataIdentifier", identifier}});
    // Without this file containersOf could not match the data container, so listapps would omit it
    // and a later uninstall would leave it on disk.
    writePlist(data / kMetadataFile, {{"MCMMetadataIdentifier", identifier}});
    return 0;
}

int uninstallCommand(const DeviceSet& set, const Arguments& arguments) {
    requireArguments(arguments, 2, "uninstall <device> <app bundle identifier>");
    const auto device = findDevice(set, arguments[0]);
    requireBooted(device, "lookup");
    if (isSystemApp(arguments[1])) {
        throw SimctlError{
            1,
            "An error was encountered processing the command (domain="
            "IXUserPresentableErrorDomain, code=1):\nFailed to uninstall the requested "
            "application\n" +
                arguments[1] + " is a system app."};
    }
    const auto lock = kettle::FileLock::onFile(device.lockFile());
    // An identifier that is not installed matches no container, so the command changes nothing and
    // still succeeds.
    removeApp(device, arguments[1]);
    return 0;
}

int keychainCommand(const DeviceSet& set, const Arguments& arguments) {
    requireArguments(arguments, 2, "keychain <device> reset");
    const auto device = findDevice(set, arguments[0]);
    // Checked before the boot state, so a wrong action gets the usage message even on a device
    // that is shut down.
    if (arguments[1] != "reset") throw usageError("Usage: simctl keychain <device> reset");
    requireBooted(device, "lookup");
    const auto lock = kettle::FileLock::onFile(device.lockFile());
    const auto keychains = device.dataPath() / "Library/Keychains";
    std::error_code ignored;
    fs::remove_all(keychains, ignored);
    // Recreated at once so that a reset leaves an empty folder rather than none. A device that had
    // no keychains ends up the same way.
    fs::create_directories(keychains, ignored);
    return 0;
}

}  // namespace standin
