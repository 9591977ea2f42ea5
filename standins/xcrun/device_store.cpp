/*
 * Reads, writes and looks up simulator device records, each stored as a device.plist in a folder
 * named by UDID. A command's device argument goes through findDevice, which loads one folder
 * directly or scans the set with loadAll. The stored state can outlive the process behind it, so
 * effectiveState checks it against the running launchd_sim. Nothing here takes a lock: code that
 * loads, changes and saves a record has to hold the device's lock file itself.
 */
#include "device_store.h"

#include <algorithm>
#include <cctype>
#include <random>

#include "base/atomic_file.h"
#include "platform/home_directory.h"
#include "plist_json.h"
#include "proc_table.h"
#include "simctl_error.h"
#include "standin_env.h"

namespace standin {

std::string stateName(int state) {
    switch (state) {
        case creating:
            return "Creating";
        case shutdown:
            return "Shutdown";
        case booting:
            return "Booting";
        case booted:
            return "Booted";
        case shuttingDown:
            return "Shutting Down";
        // Reachable because the state is a plain integer read from the file.
        default:
            return "Unknown";
    }
}

DeviceSet DeviceSet::resolve(const std::optional<std::string>& option) {
    const auto developer = kettle::platform::homeDirectory() / "Library/Developer";
    if (!option) return {"default", developer / "CoreSimulator/Devices"};
    if (*option == "testing") return {"testing", developer / "XCTestDevices"};
    std::error_code error;
    // A relative path is resolved against the current directory and need not exist; if that fails,
    // the text is used as given.
    auto path = std::filesystem::absolute(*option, error);
    return {*option, error ? std::filesystem::path(*option) : path};
}

// Reads the file anew on each call. A missing or malformed file gives an empty object, so callers
// get their own defaults.
nlohmann::json DeviceRecord::settings() const {
    const auto bytes = kettle::readFile(dir / "standin.json");
    if (!bytes) return nlohmann::json::object();
    auto value = nlohmann::json::parse(*bytes, nullptr, false);
    return value.is_object() ? value : nlohmann::json::object();
}

// Returns nothing when the plist is unreadable or has no UDID. Other missing keys get defaults; a
// record without a state counts as shut down.
std::optional<DeviceRecord> loadDevice(const std::filesystem::path& dir) {
    auto plist = readPlist(dir / "device.plist");
    if (!plist || !plist->is_object()) return std::nullopt;
    DeviceRecord record;
    record.dir = dir;
    record.udid = plist->value("UDID", "");
    record.name = plist->value("name", "");
    record.deviceType = plist->value("deviceType", "");
    record.runtime = plist->value("runtime", "");
    record.state = plist->value("state", static_cast<int>(shutdown));
    record.launchdPID = plist->value("launchdSimPID", 0);
    record.lastBootedAt = plist->value("lastBootedAt", "");
    if (record.udid.empty()) return std::nullopt;
    return record;
}

// Builds the plist from the record alone, so keys that the record does not carry are not
// preserved.
void saveDevice(const DeviceRecord& record) {
    nlohmann::json plist = {
        {"UDID", record.udid},
        {"name", record.name},
        {"deviceType", record.deviceType},
        {"runtime", record.runtime},
        {"state", record.state},
        {"isDeleted", false},
        {"isEphemeral", false},
        {"runtimePolicy", "default"},
    };
    // Left out when there is no process; loadDevice then reads it back as 0.
    if (record.launchdPID > 0) plist["launchdSimPID"] = record.launchdPID;
    if (!record.lastBootedAt.empty()) plist["lastBootedAt"] = record.lastBootedAt;
    writePlist(record.dir / "device.plist", plist);
}

std::vector<DeviceRecord> loadAll(const DeviceSet& set) {
    std::vector<DeviceRecord> result;
    std::error_code error;
    // With the error code, a set folder that does not exist gives an empty list instead of an
    // exception.
    for (const auto& item : std::filesystem::directory_iterator(set.path, error)) {
        if (!canonicalUDID(item.path().filename().string())) continue;
        if (auto record = loadDevice(item.path())) result.push_back(std::move(*record));
    }
    // Directory order is unspecified; sorting by UDID makes "the first device" in findDevice
    // repeatable.
    std::sort(result.begin(), result.end(),
              [](const DeviceRecord& a, const DeviceRecord& b) { return a.udid < b.udid; });
    return result;
}

// Checks the command line as well as the pid, because the system may have given the number of an
// ended launchd_sim to another process. The bootstrap path in it contains the device's UDID.
bool isLaunchdSimOf(pid_t pid, const std::string& udid) {
    if (pid <= 0) return false;
    const auto process = readProcess(pid);
    if (!process) return false;
    return process->commandLine().find("/" + udid + "/data/var/run/launchd_bootstrap") !=
           std::string::npos;
}

// Shutdown and creating need no process and are returned as stored. Any other state holds just
// while its launchd_sim runs: a stored 3 (booted) with a dead pid gives 1 (shutdown).
int effectiveState(const DeviceRecord& record) {
    if (record.state == shutdown || record.state == creating) return record.state;
    return isLaunchdSimOf(record.launchdPID, record.udid) ? record.state : shutdown;
}

// Walks the text with one index through groups of 8, 4, 4, 4 and 12 hex digits, demanding a dash
// between groups. The casts keep negative char values out of the ctype functions, where they would
// be undefined behaviour.
std::optional<std::string> canonicalUDID(const std::string& text) {
    static constexpr int kGroups[] = {8, 4, 4, 4, 12};
    std::string result;
    size_t at = 0;
    for (int group = 0; group < 5; ++group) {
        if (group > 0) {
            if (at >= text.size() || text[at] != '-') return std::nullopt;
            result += '-';
            ++at;
        }
        for (int i = 0; i < kGroups[group]; ++i, ++at) {
            if (at >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at]))) {
                return std::nullopt;
            }
            result += static_cast<char>(std::toupper(static_cast<unsigned char>(text[at])));
        }
    }
    // Rejects anything after the last digit.
    if (at != text.size()) return std::nullopt;
    return result;
}

DeviceRecord findDevice(const DeviceSet& set, const std::string& which) {
    // Text shaped like a UDID is not tried as a name. The canonical form matters because it is
    // used as the folder name.
    if (auto udid = canonicalUDID(which)) {
        if (auto record = loadDevice(set.path / *udid)) return *record;
        throw invalidDevice(which);
    }
    const auto all = loadAll(set);
    // Tested before the names, so a device named "booted" cannot be chosen by its name.
    if (which == "booted") {
        for (const auto& record : all) {
            if (effectiveState(record) == booted) return record;
        }
        throw coreSimulatorError(405, "No devices are booted.");
    }
    // When several devices share a name, the one with the lowest UDID is returned.
    for (const auto& record : all) {
        if (record.name == which) return record;
    }
    throw invalidDevice(which);
}

std::string newUUID() {
    std::random_device seed;
    std::mt19937_64 generator(((uint64_t)seed() << 32) ^ seed());
    // Sets the version digit to 4 and, in the next line, the top two bits to binary 10. The third
    // group thus starts with 4 and the fourth with 8, 9, A or B.
    const uint64_t high = (generator() & ~0xF000ULL) | 0x4000ULL;
    const uint64_t low = (generator() & ~(0xC000ULL << 48)) | (0x8000ULL << 48);
    return uuidText(high, low);
}

std::string uuidText(uint64_t high, uint64_t low) {
    // 32 digits, 4 dashes and the closing NUL. For example, high 1 and low 2 give
    // "00000000-0000-0001-0000-000000000002".
    char text[37];
    std::snprintf(text, sizeof text, "%08llX-%04llX-%04llX-%04llX-%012llX",
                  (unsigned long long)(high >> 32), (unsigned long long)((high >> 16) & 0xFFFF),
                  (unsigned long long)(high & 0xFFFF), (unsigned long long)(low >> 48),
                  (unsigned long long)(low & 0xFFFFFFFFFFFFULL));
    return text;
}

}  // namespace standin
