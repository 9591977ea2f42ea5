/*
 * Builds the list of simulator runtimes and device types from a hard-coded set plus a JSON overlay
 * file, and renders its entries as JSON. Catalogue::load starts from the built-in set, merges the
 * overlay's entries by identifier and takes deleted runtimes out last. The two mark functions edit
 * the overlay file, so their change shows up in the next load and not in a Catalogue already in
 * memory. Versions are compared as packed integers, which makes the range check of a device type
 * against a runtime a plain numeric one.
 */
#include "catalogue.h"

#include <algorithm>
#include <cstdio>

#include "base/atomic_file.h"
#include "base/file_lock.h"
#include "device_store.h"
#include "standin_env.h"

namespace standin {

namespace {

const char* const kTypePrefix = "com.apple.CoreSimulator.SimDeviceType.";
const char* const kRuntimePrefix = "com.apple.CoreSimulator.SimRuntime.";

// Derives the identifier from the display name: spaces become dashes, then parentheses are
// dropped, so "iPad Pro 11-inch (M4)" ends in "iPad-Pro-11-inch-M4". The largest uint32_t as
// maximum leaves the type without an upper version limit.
DeviceType type(const std::string& name, const std::string& family, const std::string& model,
                const std::string& minimum) {
    std::string id = name;
    for (auto& c : id) {
        if (c == ' ') c = '-';
    }
    id.erase(std::remove_if(id.begin(), id.end(), [](char c) { return c == '(' || c == ')'; }),
             id.end());
    return {kTypePrefix + id, name, family, model, encodeVersion(minimum), 0xFFFFFFFF};
}

// Derives identifier and name from platform and version: "iOS" and "26.1" give an identifier
// ending in "iOS-26-1" and the name "iOS 26.1". The supported types stay unset, so
// Catalogue::supported decides by family and version.
Runtime runtime(const std::string& platform, const std::string& version, const std::string& build,
                int64_t bytes) {
    std::string dashed = version;
    std::replace(dashed.begin(), dashed.end(), '.', '-');
    return {kRuntimePrefix + platform + "-" + dashed,
            platform + " " + version,
            version,
            build,
            platform,
            true,
            std::nullopt,
            bytes};
}

Catalogue builtIn() {
    Catalogue catalogue;
    catalogue.deviceTypes = {
        type("iPhone 16 Pro", "iPhone", "iPhone17,1", "18.0"),
        type("iPhone 16 Pro Max", "iPhone", "iPhone17,2", "18.0"),
        type("iPhone 16e", "iPhone", "iPhone17,5", "18.3"),
        type("iPhone 17 Pro", "iPhone", "iPhone18,1", "26.0"),
        type("iPhone 17 Pro Max", "iPhone", "iPhone18,2", "26.0"),
        type("iPhone Duo", "iPhone", "iPhone19,9", "27.0"),
        type("iPad Pro 11-inch (M4)", "iPad", "iPad16,3", "17.5"),
        type("iPad mini (A17 Pro)", "iPad", "iPad16,1", "18.0"),
        type("Apple Watch Series 11 (46mm)", "Apple Watch", "Watch7,12", "26.0"),
    };
    catalogue.runtimes = {
        runtime("iOS", "26.1", "23B86", 8'400'000'000),
        runtime("iOS", "26.5", "23F77", 8'600'000'000),
        runtime("iOS", "27.2", "24C101", 9'100'000'000),
        runtime("watchOS", "26.1", "23S36", 4'200'000'000),
    };
    // What is installed can also be downloaded, so a runtime that was deleted can still be found
    // in this list. The entry added below is downloadable without being installed.
    catalogue.downloadable = catalogue.runtimes;
    catalogue.downloadable.push_back(runtime("iOS", "26.6", "23G80", 8'700'000'000));
    return catalogue;
}

// iPhone, iPad and any family not named here share the iPhoneOS folder.
std::string familyBundleFolder(const std::string& family) {
    if (family == "Apple Watch") return "WatchOS";
    if (family == "Apple TV") return "AppleTVOS";
    return "iPhoneOS";
}

// A platform not listed here runs no family, so a runtime of such a platform supports device types
// just when it lists them itself.
bool platformRuns(const std::string& platform, const std::string& family) {
    if (platform == "iOS") return family == "iPhone" || family == "iPad";
    if (platform == "watchOS") return family == "Apple Watch";
    if (platform == "tvOS") return family == "Apple TV";
    return platform == "xrOS" && family == "Apple Vision";
}

// Accepts a version in either form an overlay may hold: an integer is taken as already packed, a
// string such as "26.1" is packed here. Anything else, including the null that load passes for a
// missing key, gives the fallback.
uint32_t versionField(const nlohmann::json& value, uint32_t fallback) {
    if (value.is_number_integer()) return value.get<uint32_t>();
    if (value.is_string()) return encodeVersion(value.get<std::string>());
    return fallback;
}

// Fills a runtime from an overlay entry, with a default for each missing key. Platform and version
// must be read before the name, whose default is made from them.
Runtime runtimeFrom(const nlohmann::json& entry) {
    Runtime result;
    result.identifier = entry.value("identifier", "");
    result.version = entry.value("version", "");
    result.platform = entry.value("platform", "iOS");
    result.name = entry.value("name", result.platform + " " + result.version);
    result.build = entry.value("buildversion", "");
    result.available = entry.value("isAvailable", true);
    result.bytes = entry.value("bytes", int64_t{0});
    // Uses the same derivation as the built-in set, so an entry with just platform "iOS" and
    // version "26.1" gets the built-in runtime's identifier and replaces it. The identifier is
    // therefore non-empty even for an empty entry.
    if (result.identifier.empty())
        result.identifier = runtime(result.platform, result.version, "", 0).identifier;
    // An empty array still counts as an explicit list and means that no device type is supported;
    // a missing key leaves the choice to family and version.
    if (auto types = entry.find("supportedDeviceTypes");
        types != entry.end() && types->is_array()) {
        result.supportedTypes = types->get<std::vector<std::string>>();
    }
    return result;
}

// The reverse of runtimeFrom: both must use the same keys, or an installed runtime would come back
// from the overlay with default values.
nlohmann::json runtimeEntry(const Runtime& runtime) {
    nlohmann::json entry = {{"identifier", runtime.identifier},
                            {"name", runtime.name},
                            {"version", runtime.version},
                            {"buildversion", runtime.build},
                            {"platform", runtime.platform},
                            {"isAvailable", runtime.available},
                            {"bytes", runtime.bytes}};
    // Written just when set, because the presence of the key turns off matching by family and
    // version.
    if (runtime.supportedTypes) entry["supportedDeviceTypes"] = *runtime.supportedTypes;
    return entry;
}

// Replaces the item with the same identifier in place, which keeps its position in the list, or
// appends a new one. The whole item is replaced, not merged: fields an overlay entry leaves out
// take the defaults of the parsing code, not the built-in values.
template <typename T>
void upsert(std::vector<T>& list, T item) {
    auto same = [&](const T& other) { return other.identifier == item.identifier; };
    if (auto it = std::find_if(list.begin(), list.end(), same); it != list.end())
        *it = std::move(item);
    else
        list.push_back(std::move(item));
}

nlohmann::json readOverlay() {
    const auto bytes = kettle::readFile(Catalogue::file());
    if (!bytes) return nlohmann::json::object();
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and so is treated like a missing file.
    auto value = nlohmann::json::parse(*bytes, nullptr, false);
    return value.is_object() ? value : nlohmann::json::object();
}

/// Changes standin-catalogue.json under a lock, so concurrent installs and deletes compose.
template <typename Change>
bool editOverlay(Change change) {
    // Held until the function returns, so it spans reading, changing and writing; releasing it
    // earlier would let a second editor overwrite the first one's change.
    const auto lock = kettle::FileLock::onFile(Catalogue::file().string() + ".lock");
    auto overlay = readOverlay();
    change(overlay);
    return replaceFile(Catalogue::file(), overlay.dump(2) + "\n");
}

}  // namespace

// Packs the version so that plain integer comparison orders it: "17.5" gives 17 * 65536 + 5 * 256
// = 1115392. Parts that are missing stay 0, and text that does not start with a number gives 0.
// The masks keep minor and patch from spilling into the field above.
uint32_t encodeVersion(const std::string& version) {
    unsigned major = 0, minor = 0, patch = 0;
    std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch);
    return (major << 16) | ((minor & 0xFF) << 8) | (patch & 0xFF);
}

// Prints three parts even when the patch is 0, so "26.1" comes back as "26.1.0"; the open maximum
// 0xFFFFFFFF prints as "65535.255.255".
std::string versionString(uint32_t encoded) {
    return std::to_string(encoded >> 16) + "." + std::to_string((encoded >> 8) & 0xFF) + "." +
           std::to_string(encoded & 0xFF);
}

// Runs two different 64-bit hashes over the identifier and prints them as one UUID text. The
// multiplications rely on unsigned wrap-around. Changing a constant changes the id of every
// runtime.
std::string runtimeImageID(const std::string& identifier) {
    uint64_t a = 1469598103934665603ULL, b = 1099511628211ULL * 31;
    for (unsigned char c : identifier) {
        a = (a ^ c) * 1099511628211ULL;
        b = (b ^ c) * 6364136223846793005ULL + 1442695040888963407ULL;
    }
    return uuidText(a, b);
}

std::filesystem::path Catalogue::file() {
    return standinRoot() / "Library/Developer/CoreSimulator/standin-catalogue.json";
}

Catalogue Catalogue::load() {
    Catalogue catalogue = builtIn();
    const auto overlay = readOverlay();
    // Drops all three built-in lists, so just the overlay's own entries remain.
    if (overlay.value("replaceBuiltins", false)) catalogue = Catalogue{};
    for (const auto& entry : overlay.value("devicetypes", nlohmann::json::array())) {
        if (!entry.is_object()) continue;
        DeviceType item{
            entry.value("identifier", ""),
            entry.value("name", ""),
            entry.value("productFamily", "iPhone"),
            entry.value("modelIdentifier", ""),
            versionField(entry.value("minRuntimeVersion", nlohmann::json()), 0),
            versionField(entry.value("maxRuntimeVersion", nlohmann::json()), 0xFFFFFFFF)};
        // An entry may give a name alone; its identifier is then derived as for built-in types, so
        // a matching name replaces the built-in type. An entry with neither is skipped.
        if (item.identifier.empty() && !item.name.empty())
            item.identifier = type(item.name, "", "", "0").identifier;
        if (!item.identifier.empty()) upsert(catalogue.deviceTypes, std::move(item));
    }
    for (const auto& entry : overlay.value("runtimes", nlohmann::json::array())) {
        if (entry.is_object()) upsert(catalogue.runtimes, runtimeFrom(entry));
    }
    for (const auto& entry : overlay.value("downloadables", nlohmann::json::array())) {
        if (entry.is_object()) upsert(catalogue.downloadable, runtimeFrom(entry));
    }
    // Runs after the overlay's runtimes were added, so a deletion wins over an entry with the same
    // identifier. The downloadable list is left as it is.
    for (const auto& deleted : overlay.value("deletedRuntimes", nlohmann::json::array())) {
        if (!deleted.is_string()) continue;
        std::erase_if(catalogue.runtimes,
                      [&](const Runtime& r) { return r.identifier == deleted.get<std::string>(); });
    }
    return catalogue;
}

// Returns the first entry whose identifier or name equals the key, or null. The pointer refers
// into the vector, so it is valid as long as the catalogue lives and the list is not changed.
const Runtime* Catalogue::runtime(const std::string& key) const {
    for (const auto& item : runtimes) {
        if (item.identifier == key || item.name == key) return &item;
    }
    return nullptr;
}

const DeviceType* Catalogue::deviceType(const std::string& key) const {
    for (const auto& item : deviceTypes) {
        if (item.identifier == key || item.name == key) return &item;
    }
    return nullptr;
}

// An explicit list on the runtime replaces the family and version rules altogether. Otherwise both
// limits are inclusive: iOS 26.1 takes an iPhone with minimum 26.0 but not one with minimum 27.0.
// The pointers refer into deviceTypes.
std::vector<const DeviceType*> Catalogue::supported(const Runtime& runtime) const {
    std::vector<const DeviceType*> result;
    const uint32_t version = encodeVersion(runtime.version);
    for (const auto& item : deviceTypes) {
        const bool fits =
            runtime.supportedTypes
                ? std::find(runtime.supportedTypes->begin(), runtime.supportedTypes->end(),
                            item.identifier) != runtime.supportedTypes->end()
                : platformRuns(runtime.platform, item.productFamily) &&
                      item.minRuntimeVersion <= version && version <= item.maxRuntimeVersion;
        if (fits) result.push_back(&item);
    }
    return result;
}

// Compares identifiers, not names. A type that the catalogue lacks is unsupported even if the
// runtime's own list names it.
bool Catalogue::supports(const Runtime& runtime, const std::string& typeIdentifier) const {
    for (const auto* item : supported(runtime)) {
        if (item->identifier == typeIdentifier) return true;
    }
    return false;
}

nlohmann::json Catalogue::deviceTypeJSON(const DeviceType& type) const {
    return {
        {"bundlePath", "/Applications/Xcode.app/Contents/Developer/Platforms/" +
                           familyBundleFolder(type.productFamily) +
                           ".platform/Library/Developer/CoreSimulator/Profiles/DeviceTypes/" +
                           type.name + ".simdevicetype"},
        {"identifier", type.identifier},
        {"maxRuntimeVersion", type.maxRuntimeVersion},
        {"maxRuntimeVersionString", versionString(type.maxRuntimeVersion)},
        {"minRuntimeVersion", type.minRuntimeVersion},
        {"minRuntimeVersionString", versionString(type.minRuntimeVersion)},
        {"modelIdentifier", type.modelIdentifier},
        {"name", type.name},
        {"productFamily", type.productFamily},
    };
}

// The bundle path is composed from the fields, with a volume folder such as "iOS_23B86", and is
// not checked against the disk. The nested device types are a short form of deviceTypeJSON and
// share its bundlePath.
nlohmann::json Catalogue::runtimeJSON(const Runtime& runtime) const {
    const std::string bundle =
        "/Library/Developer/CoreSimulator/Volumes/" + runtime.platform + "_" + runtime.build +
        "/Library/Developer/CoreSimulator/Profiles/Runtimes/" + runtime.name + ".simruntime";
    auto types = nlohmann::json::array();
    for (const auto* item : supported(runtime)) {
        auto entry = deviceTypeJSON(*item);
        types.push_back({{"bundlePath", entry["bundlePath"]},
                         {"identifier", item->identifier},
                         {"name", item->name},
                         {"productFamily", item->productFamily}});
    }
    nlohmann::json entry = {
        {"bundlePath", bundle},
        {"buildversion", runtime.build},
        {"identifier", runtime.identifier},
        {"isAvailable", runtime.available},
        {"isInternal", false},
        {"name", runtime.name},
        {"platform", runtime.platform},
        {"runtimeRoot", bundle + "/Contents/Resources/RuntimeRoot"},
        {"supportedArchitectures", {"arm64"}},
        {"supportedDeviceTypes", types},
        {"version", runtime.version},
    };
    if (!runtime.available) entry["availabilityError"] = "runtime profile not found";
    return entry;
}

// Records the identifier once, however often it is deleted. An entry under "runtimes" stays in the
// file, since load applies deletions last.
bool markRuntimeDeleted(const std::string& identifier) {
    return editOverlay([&](nlohmann::json& overlay) {
        auto& deleted = overlay["deletedRuntimes"];
        if (!deleted.is_array()) deleted = nlohmann::json::array();
        if (std::find(deleted.begin(), deleted.end(), identifier) == deleted.end()) {
            deleted.push_back(identifier);
        }
    });
}

// Clears the deletion mark first, because load would otherwise remove the runtime again, then
// replaces any older entry with that identifier.
bool markRuntimeInstalled(const Runtime& installed) {
    return editOverlay([&](nlohmann::json& overlay) {
        if (auto deleted = overlay.find("deletedRuntimes");
            deleted != overlay.end() && deleted->is_array()) {
            deleted->erase(std::remove(deleted->begin(), deleted->end(), installed.identifier),
                           deleted->end());
        }
        auto& list = overlay["runtimes"];
        if (!list.is_array()) list = nlohmann::json::array();
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const nlohmann::json& entry) {
                                      return entry.is_object() &&
                                             entry.value("identifier", "") == installed.identifier;
                                  }),
                   list.end());
        // Appended at the end, so it also wins in load over an earlier entry that has no
        // identifier key but derives the same one.
        list.push_back(runtimeEntry(installed));
    });
}

}  // namespace standin
