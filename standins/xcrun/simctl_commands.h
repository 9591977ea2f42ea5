#pragma once
#include <string>
#include <vector>

#include "device_store.h"

/// The simctl subcommands of the stand-in. Each takes the arguments after its own word, writes
/// its answer to standard output and returns the exit status, or throws SimctlError.
namespace standin {

using Arguments = std::vector<std::string>;

/// `simctl [--set S] <subcommand> ...`
int simctlMain(const Arguments& arguments);

int listCommand(const DeviceSet& set, const Arguments& arguments);
int createCommand(const DeviceSet& set, const Arguments& arguments);
int deleteCommand(const DeviceSet& set, const Arguments& arguments);
int bootCommand(const DeviceSet& set, const Arguments& arguments);
int bootstatusCommand(const DeviceSet& set, const Arguments& arguments);
int shutdownCommand(const DeviceSet& set, const Arguments& arguments);
int eraseCommand(const DeviceSet& set, const Arguments& arguments);
int spawnCommand(const DeviceSet& set, const Arguments& arguments);
int listappsCommand(const DeviceSet& set, const Arguments& arguments);
int installCommand(const DeviceSet& set, const Arguments& arguments);
int uninstallCommand(const DeviceSet& set, const Arguments& arguments);
int keychainCommand(const DeviceSet& set, const Arguments& arguments);
int runtimeCommand(const DeviceSet& set, const Arguments& arguments);
int launchCommand(const DeviceSet& set, const Arguments& arguments);
int terminateCommand(const DeviceSet& set, const Arguments& arguments);
int openurlCommand(const DeviceSet& set, const Arguments& arguments);
int statusBarCommand(const DeviceSet& set, const Arguments& arguments);
int locationCommand(const DeviceSet& set, const Arguments& arguments);
int uiCommand(const DeviceSet& set, const Arguments& arguments);
int privacyCommand(const DeviceSet& set, const Arguments& arguments);
int pbcopyCommand(const DeviceSet& set, const Arguments& arguments);
int pbpasteCommand(const DeviceSet& set, const Arguments& arguments);

/// What the running device holds until it shuts down (running apps, status bar overrides, a
/// simulated location, the pasteboard): removed when the device stops.
std::filesystem::path bootedStateFile(const DeviceRecord& device);

/// Whether `identifier` is a system app of the device or one installed in it.
bool isInstalledApp(const DeviceRecord& device, const std::string& identifier);

/// `xcodebuild -downloadPlatform <platform> [-buildVersion V] [-architectureVariant A]`
int downloadPlatformCommand(const Arguments& arguments);

/// Throws the state error of `action` unless the device is booted, and a time-out error when
/// its launchd_sim is stopped (SIGSTOP): a simulator whose processes do not run answers nothing.
void requireBooted(const DeviceRecord& device, const std::string& action);

/// Throws when fewer than `count` arguments were given.
void requireArguments(const Arguments& arguments, size_t count, const std::string& usage);

}  // namespace standin
