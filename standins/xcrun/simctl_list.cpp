/*
 * Answers the list subcommand with devices, runtimes, device types and pairs, as text or as JSON.
 * listCommand parses the arguments into a Listing, loads the catalogue and joins the sections that
 * were asked for into one answer, which is printed at the end. Devices are filtered and grouped in
 * devicesJSON alone, and the text form is rendered from that result, so both forms show the same
 * devices.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "catalogue.h"
#include "platform/home_directory.h"
#include "simctl_commands.h"
#include "simctl_error.h"
#include "standin_env.h"

namespace standin {

namespace {

struct Listing {
    std::string kind;  ///< "devices", "runtimes", "devicetypes", "pairs" or "" for all
    // "booted", "available" or a search term; empty lets every device through. It applies to
    // devices only, and the other sections ignore it.
    std::string filter;
    bool json = false;
};

// The first word that is not a flag becomes the kind and the next one the filter, with flags
// allowed anywhere between them. For example, "devices -j booted" gives kind "devices", filter
// "booted" and json true. A further word replaces the filter.
Listing parseListing(const Arguments& arguments) {
    Listing listing;
    for (const auto& argument : arguments) {
        if (argument == "-j" || argument == "--json")
            listing.json = true;
        else if (argument == "-v" || argument == "--verbose")
            continue;
        else if (listing.kind.empty())
            listing.kind = argument;
        else
            listing.filter = argument;
    }
    // The empty entry lets a plain list pass. A filter cannot stand alone: "list booted" makes
    // "booted" the kind, which is not found here and ends in the usage error.
    static const std::vector<std::string> kinds{"", "devices", "devicetypes", "runtimes", "pairs"};
    if (std::find(kinds.begin(), kinds.end(), listing.kind) == kinds.end()) {
        throw usageError(
            "Usage: simctl list [-j | --json] [-v] [devices|devicetypes|runtimes|pairs] "
            "[<search term>|available|booted]");
    }
    return listing;
}

// Stricter than the test for booting: the device type must still be in the catalogue as well as an
// available runtime.
bool deviceAvailable(const Catalogue& catalogue, const DeviceRecord& device) {
    const auto* runtime = catalogue.runtime(device.runtime);
    return runtime != nullptr && runtime->available &&
           catalogue.deviceType(device.deviceType) != nullptr;
}

// The two reserved words are tested before the search, so they never match as part of a name.
// Other terms are case-sensitive substrings of the name or the udid.
bool matches(const Listing& listing, const DeviceRecord& device, int state, bool available) {
    if (listing.filter.empty()) return true;
    if (listing.filter == "booted") return state == booted;
    if (listing.filter == "available") return available;
    return device.name.find(listing.filter) != std::string::npos ||
           device.udid.find(listing.filter) != std::string::npos;
}

// State and availability come from the caller, so the entry shows the same values the filter was
// applied to, even if the device changes in between.
nlohmann::json deviceJSON(const DeviceRecord& device, int state, bool available) {
    nlohmann::json entry = {
        {"dataPath", device.dataPath().string()},
        {"deviceTypeIdentifier", device.deviceType},
        {"isAvailable", available},
        {"logPath",
         (kettle::platform::homeDirectory() / "Library/Logs/CoreSimulator" / device.udid).string()},
        {"name", device.name},
        {"state", stateName(state)},
        {"udid", device.udid},
    };
    // Left out, not written as an empty string, for a device with no recorded boot.
    if (!device.lastBootedAt.empty()) entry["lastBootedAt"] = device.lastBootedAt;
    if (!available)
        entry["availabilityError"] = "runtime profile not found using \"System\" match policy";
    return entry;
}

/// Devices grouped by runtime identifier; every installed runtime has a (maybe empty) group.
nlohmann::json devicesJSON(const DeviceSet& set, const Catalogue& catalogue,
                           const Listing& listing) {
    auto groups = nlohmann::json::object();
    for (const auto& runtime : catalogue.runtimes)
        groups[runtime.identifier] = nlohmann::json::array();
    for (const auto& device : loadAll(set)) {
        // Determined once per device and used for both the filter and the entry.
        const int state = effectiveState(device);
        const bool available = deviceAvailable(catalogue, device);
        if (!matches(listing, device, state, available)) continue;
        // Indexing adds a null entry for a runtime that is not in the catalogue. It becomes an
        // array here, so devices whose runtime is gone are still listed under its identifier.
        auto& group = groups[device.runtime];
        if (group.is_null()) group = nlohmann::json::array();
        group.push_back(deviceJSON(device, state, available));
    }
    return groups;
}

std::string devicesText(const DeviceSet& set, const Catalogue& catalogue, const Listing& listing) {
    std::string text = "== Devices ==\n";
    const auto groups = devicesJSON(set, catalogue, listing);
    for (const auto& [runtimeID, devices] : groups.items()) {
        const auto* runtime = catalogue.runtime(runtimeID);
        // With a filter, empty groups are dropped. Without one they keep their heading, which
        // shows that the runtime exists but has no devices.
        if (devices.empty() && !listing.filter.empty()) continue;
        // A runtime missing from the catalogue has no name to show, so its identifier stands in
        // the heading after "Unavailable: ".
        text +=
            "-- " + (runtime != nullptr ? runtime->name : "Unavailable: " + runtimeID) + " --\n";
        // A line reads "    Name (udid) (State) ", with "(unavailable) " added where it applies.
        // The space before the line end is there in both cases.
        for (const auto& device : devices) {
            text += "    " + device["name"].get<std::string>() + " (" +
                    device["udid"].get<std::string>() + ") (" + device["state"].get<std::string>() +
                    ") " + (device["isAvailable"].get<bool>() ? "" : "(unavailable) ") + "\n";
        }
    }
    return text;
}

nlohmann::json runtimesJSON(const Catalogue& catalogue) {
    auto list = nlohmann::json::array();
    for (const auto& runtime : catalogue.runtimes) list.push_back(catalogue.runtimeJSON(runtime));
    return list;
}

nlohmann::json deviceTypesJSON(const Catalogue& catalogue) {
    auto list = nlohmann::json::array();
    for (const auto& type : catalogue.deviceTypes) list.push_back(catalogue.deviceTypeJSON(type));
    return list;
}

std::string runtimesText(const Catalogue& catalogue) {
    std::string text = "== Runtimes ==\n";
    // Unavailable runtimes are listed too, with a mark at the end of the line.
    for (const auto& runtime : catalogue.runtimes) {
        text += runtime.name + " (" + runtime.version + " - " + runtime.build + ") - " +
                runtime.identifier + (runtime.available ? "" : " (unavailable)") + "\n";
    }
    return text;
}

std::string deviceTypesText(const Catalogue& catalogue) {
    std::string text = "== Device Types ==\n";
    for (const auto& type : catalogue.deviceTypes)
        text += type.name + " (" + type.identifier + ")\n";
    return text;
}

// Writes by length and not as a format string, so a percent sign in a device name comes out
// unchanged.
void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

/// KETTLE_STANDIN_LIST_FAIL_SET names a set ("default", "testing" or the path given to --set)
/// whose devices cannot be listed, as when CoreSimulatorService drops the connection.
void failIfUnlistable(const DeviceSet& set) {
    // With the variable unset, no set fails.
    const char* failing = std::getenv("KETTLE_STANDIN_LIST_FAIL_SET");
    if (failing != nullptr && set.name == failing) {
        throw SimctlError{1,
                          "CoreSimulatorService connection became invalid.  Simulator services "
                          "will no longer be available."};
    }
}

int listCommand(const DeviceSet& set, const Arguments& arguments) {
    const auto listing = parseListing(arguments);
    const auto catalogue = Catalogue::load();
    const auto& kind = listing.kind;
    // Checked before anything is printed, so a failure leaves standard output empty. Listing only
    // runtimes, device types or pairs still works for a failing set.
    if (kind.empty() || kind == "devices") failIfUnlistable(set);
    if (listing.json) {
        // Without a kind the answer has all four keys; with one it has just that key. A section
        // without entries is still present, so a reader can rely on the key.
        nlohmann::json answer = nlohmann::json::object();
        if (kind.empty() || kind == "devicetypes")
            answer["devicetypes"] = deviceTypesJSON(catalogue);
        if (kind.empty() || kind == "runtimes") answer["runtimes"] = runtimesJSON(catalogue);
        if (kind.empty() || kind == "devices")
            answer["devices"] = devicesJSON(set, catalogue, listing);
        if (kind.empty() || kind == "pairs") answer["pairs"] = nlohmann::json::object();
        print(answer.dump(2) + "\n");
        return 0;
    }
    std::string text;
    if (kind.empty() || kind == "devicetypes") text += deviceTypesText(catalogue);
    if (kind.empty() || kind == "runtimes") text += runtimesText(catalogue);
    if (kind.empty() || kind == "devices") text += devicesText(set, catalogue, listing);
    if (kind.empty() || kind == "pairs") text += "== Device Pairs ==\n";
    print(text);
    return 0;
}

}  // namespace standin
