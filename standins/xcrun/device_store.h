#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

/// The simulators of one device set, kept where CoreSimulator keeps them: one folder per UDID
/// holding device.plist and the data folder.
namespace standin {

/// CoreSimulator's state numbers, as stored in device.plist.
enum DeviceState : int { creating = 0, shutdown = 1, booting = 2, booted = 3, shuttingDown = 4 };

/// "Shutdown", "Booted", ... as simctl prints them.
std::string stateName(int state);

struct DeviceSet {
    std::string name;  ///< "default", "testing" or the path given to --set
    std::filesystem::path path;

    /// No option: ~/Library/Developer/CoreSimulator/Devices; "testing":
    /// ~/Library/Developer/XCTestDevices; anything else is a folder path.
    static DeviceSet resolve(const std::optional<std::string>& option);
};

struct DeviceRecord {
    std::filesystem::path dir;  ///< <set>/<UDID>
    std::string udid;
    std::string name;
    std::string deviceType;  ///< device type identifier
    std::string runtime;     ///< runtime identifier
    int state = shutdown;
    pid_t launchdPID = 0;
    std::string lastBootedAt;

    std::filesystem::path dataPath() const { return dir / "data"; }
    std::filesystem::path lockFile() const { return dir / ".standin.lock"; }
    std::filesystem::path bootstrapPath() const {
        return dataPath() / "var/run/launchd_bootstrap.plist";
    }
    /// Per-device settings a test may write: processKB, labelKB, bootSeconds,
    /// ignoredOverrides (see standins/README.md).
    nlohmann::json settings() const;
};

std::optional<DeviceRecord> loadDevice(const std::filesystem::path& dir);
void saveDevice(const DeviceRecord& record);

/// Every device of the set, in folder order.
std::vector<DeviceRecord> loadAll(const DeviceSet& set);

/// The state after looking at the processes: a device whose launchd_sim has gone is shut down,
/// whatever its file says.
int effectiveState(const DeviceRecord& record);

/// Whether `pid` is the running launchd_sim of the device `udid`.
bool isLaunchdSimOf(pid_t pid, const std::string& udid);

/// The device a command names: a UDID (any letter case), "booted" (the first booted device),
/// or a device name. Throws SimctlError "Invalid device" otherwise.
DeviceRecord findDevice(const DeviceSet& set, const std::string& which);

/// A UDID in its canonical upper-case form when `text` is one, else nothing.
std::optional<std::string> canonicalUDID(const std::string& text);

/// A fresh random UUID, upper-case.
std::string newUUID();

/// 128 bits as an upper-case UUID text ("8-4-4-4-12" hexadecimal digits).
std::string uuidText(uint64_t high, uint64_t low);

}  // namespace standin
