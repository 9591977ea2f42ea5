// What a running simulator holds besides its apps and data: the apps it runs, the URLs Safari
// opened, the status bar's overrides, a simulated location and the pasteboard, which a shutdown
// drops (standin-booted.json beside device.plist, removed when the device stops); and the
// appearance and privacy grants, which live in its data and outlast a reboot
// (data/standin-settings.json).
#include <cstdio>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/file_lock.h"
#include "simctl_commands.h"
#include "simctl_error.h"

namespace standin {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

/// The system apps a stand-in simulator has; launch and terminate know them besides the
/// installed ones.
constexpr const char* kSafari = "com.apple.mobilesafari";

// Callers can rely on getting an object: a missing file, broken JSON or a different root type all
// read as empty. Parsing runs with exceptions off and yields a discarded value on failure, which
// fails the is_object test.
json readJSON(const fs::path& file) {
    const auto text = kettle::readFile(file);
    if (!text) return json::object();
    auto value = json::parse(*text, nullptr, false);
    return value.is_object() ? value : json::object();
}

void writeJSON(const fs::path& file, const json& value) {
    // The replace handler turns invalid UTF-8, which arguments and pasteboard input may contain,
    // into U+FFFD; by default dump would throw on it.
    static_cast<void>(kettle::replaceFileAtomically(
        file, value.dump(2, ' ', false, json::error_handler_t::replace) + "\n"));
}

/// Runs `change` on one of the device's two files under the device lock.
template <typename Change>
void editFile(const DeviceRecord& device, const fs::path& file, Change change) {
    // The lock spans reading, changing and writing, so two commands running at once cannot lose
    // each other's change. If the change throws, the file is left as it was.
    const auto lock = kettle::FileLock::onFile(device.lockFile());
    auto value = readJSON(file);
    change(value);
    writeJSON(file, value);
}

fs::path settingsFile(const DeviceRecord& device) {
    return device.dataPath() / "standin-settings.json";
}

/// A booted device that answers, named by the first argument.
DeviceRecord answeringDevice(const DeviceSet& set, const Arguments& arguments, size_t count,
                             const std::string& usage) {
    // The count comes first because the next line reads arguments[0].
    requireArguments(arguments, count, usage);
    auto device = findDevice(set, arguments[0]);
    requireBooted(device, "lookup");
    return device;
}

}  // namespace

fs::path bootedStateFile(const DeviceRecord& device) {
    return device.dir / "standin-booted.json";
}

int launchCommand(const DeviceSet& set, const Arguments& arguments) {
    const auto device =
        answeringDevice(set, arguments, 2, "launch <device> <app bundle identifier>");
    const auto& app = arguments[1];
    if (!isInstalledApp(device, app)) {
        throw coreSimulatorError(
            4, "The request to open \"" + app + "\" failed: the application is not installed.");
    }
    // Indexing creates "running" when it is missing. Apps are keyed by identifier, so launching
    // one twice leaves a single entry.
    editFile(device, bootedStateFile(device), [&](json& state) { state["running"][app] = true; });
    // The process number is made up from the length of the identifier, and no process is started:
    // "com.apple.mobilesafari" has 22 characters and prints 40022. The same app therefore gets the
    // same number at each launch.
    std::printf("%s: %d\n", app.c_str(), 40000 + static_cast<int>(app.size()));
    return 0;
}

int terminateCommand(const DeviceSet& set, const Arguments& arguments) {
    const auto device =
        answeringDevice(set, arguments, 2, "terminate <device> <app bundle identifier>");
    const auto& app = arguments[1];
    // Set inside the edit but acted on after it, so that the state is written and the lock
    // released before the error is thrown.
    bool wasRunning = false;
    editFile(device, bootedStateFile(device), [&](json& state) {
        // contains is asked first because indexing a missing "running" would add a null member to
        // the saved state.
        wasRunning = state.contains("running") && state["running"].contains(app);
        if (wasRunning) state["running"].erase(app);
        // The opened URLs belong to Safari's run, so they go when it is terminated.
        if (app == kSafari) state.erase("openURLs");
    });
    if (!wasRunning) {
        throw coreSimulatorError(
            3, "The request to terminate \"" + app + "\" failed: found nothing to terminate");
    }
    return 0;
}

int openurlCommand(const DeviceSet& set, const Arguments& arguments) {
    const auto device = answeringDevice(set, arguments, 2, "openurl <device> <URL>");
    editFile(device, bootedStateFile(device), [&](json& state) {
        state["running"][kSafari] = true;
        // Appending to a missing member turns it into an array, so the first URL needs no setup.
        // Repeated URLs are kept, in the order they were opened.
        state["openURLs"].push_back(arguments[1]);
    });
    return 0;
}

int statusBarCommand(const DeviceSet& set, const Arguments& arguments) {
    const auto usage = "status_bar <device> [list | clear | override <override arguments>]";
    const auto device = answeringDevice(set, arguments, 2, usage);
    const auto& action = arguments[1];
    if (action == "list") {
        const auto state = readJSON(bootedStateFile(device));
        const auto overrides = state.value("statusBar", json::object());
        for (const auto& [key, value] : overrides.items()) {
            // Reading the value as a string holds because the override branch below stores nothing
            // else.
            std::printf("%s: %s\n", key.c_str(), value.get<std::string>().c_str());
        }
        return 0;
    }
    if (action == "clear") {
        editFile(device, bootedStateFile(device), [](json& state) { state.erase("statusBar"); });
        return 0;
    }
    // After the device and the action, at least one complete pair must follow: "override --time
    // 9:41" makes four arguments and passes, while a fifth without its value is refused.
    if (action != "override" || arguments.size() < 4 || (arguments.size() - 2) % 2 != 0) {
        throw usageError(std::string("Usage: simctl ") + usage);
    }
    editFile(device, bootedStateFile(device), [&](json& state) {
        for (size_t i = 2; i + 1 < arguments.size(); i += 2) {
            // Each pair is a flag and its value, so "--time" "9:41" is stored as "time": "9:41". A
            // pair not starting with two dashes is skipped, and overrides set earlier under other
            // names stay.
            if (arguments[i].rfind("--", 0) != 0) continue;
            state["statusBar"][arguments[i].substr(2)] = arguments[i + 1];
        }
    });
    return 0;
}

int locationCommand(const DeviceSet& set, const Arguments& arguments) {
    const auto usage = "location <device> [set <lat>,<lon> | clear]";
    const auto device = answeringDevice(set, arguments, 2, usage);
    const auto& action = arguments[1];
    if (action == "clear") {
        editFile(device, bootedStateFile(device), [](json& state) { state.erase("location"); });
        return 0;
    }
    // Only the presence of a comma is checked; the text is stored as given, without parsing the
    // numbers.
    if (action != "set" || arguments.size() < 3 || arguments[2].find(',') == std::string::npos) {
        throw usageError(std::string("Usage: simctl ") + usage);
    }
    editFile(device, bootedStateFile(device),
             [&](json& state) { state["location"] = arguments[2]; });
    return 0;
}

int uiCommand(const DeviceSet& set, const Arguments& arguments) {
    const auto usage = "ui <device> appearance [light | dark]";
    const auto device = answeringDevice(set, arguments, 2, usage);
    if (arguments[1] != "appearance") throw usageError(std::string("Usage: simctl ") + usage);
    // Without a value the command is a query, answering "light" until an appearance has been set.
    if (arguments.size() == 2) {
        const auto settings = readJSON(settingsFile(device));
        std::printf("%s\n", settings.value("appearance", "light").c_str());
        return 0;
    }
    if (arguments[2] != "light" && arguments[2] != "dark") {
        throw usageError(std::string("Usage: simctl ") + usage);
    }
    editFile(device, settingsFile(device),
             [&](json& settings) { settings["appearance"] = arguments[2]; });
    return 0;
}

int privacyCommand(const DeviceSet& set, const Arguments& arguments) {
    const auto usage = "privacy <device> <grant | revoke | reset> <service> [<bundle identifier>]";
    const auto device = answeringDevice(set, arguments, 3, usage);
    const auto& action = arguments[1];
    const auto& service = arguments[2];
    // Grant and revoke must name an app, while reset can also apply to all of them, so it is
    // accepted with three arguments.
    const bool needsApp = action == "grant" || action == "revoke";
    if ((action != "reset" && !needsApp) || (needsApp && arguments.size() < 4)) {
        throw usageError(std::string("Usage: simctl ") + usage);
    }
    editFile(device, settingsFile(device), [&](json& settings) {
        auto& privacy = settings["privacy"];
        // A member just created by the indexing above is null and must become an object before the
        // erase and items calls below.
        if (!privacy.is_object()) privacy = json::object();
        if (action == "reset") {
            // Without an app, reset forgets the service for every app, or every service for "all".
            // Erasing a service with no entries does nothing.
            if (arguments.size() < 4) {
                if (service == "all") {
                    privacy = json::object();
                } else {
                    privacy.erase(service);
                }
                return;
            }
            // With an app, only that app's entries go, in the named service or in each one for
            // "all"; other apps keep theirs.
            for (auto& [name, apps] : privacy.items()) {
                if (service == "all" || name == service) apps.erase(arguments[3]);
            }
            return;
        }
        // Revoke stores false instead of removing the entry, so a refused app stays distinct from
        // one that was reset and has no entry.
        privacy[service][arguments[3]] = action == "grant";
    });
    return 0;
}

int pbcopyCommand(const DeviceSet& set, const Arguments& arguments) {
    const auto device = answeringDevice(set, arguments, 1, "pbcopy <device>");
    // Standard input is read to its end before editFile takes the device lock, so a slow sender
    // does not hold up other commands.
    const std::string text((std::istreambuf_iterator<char>(std::cin)),
                           std::istreambuf_iterator<char>());
    editFile(device, bootedStateFile(device), [&](json& state) {
        if (text.empty()) {
            // Empty input clears the pasteboard by dropping the key, which pbpaste then reads as
            // an empty string.
            state.erase("pasteboard");
        } else {
            state["pasteboard"] = text;
        }
    });
    return 0;
}

int pbpasteCommand(const DeviceSet& set, const Arguments& arguments) {
    const auto device = answeringDevice(set, arguments, 1, "pbpaste <device>");
    const auto state = readJSON(bootedStateFile(device));
    const auto text = state.value("pasteboard", std::string());
    // Written by length and without an added newline, so the output ends exactly where the stored
    // text does and zero bytes do not cut it short.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace standin
