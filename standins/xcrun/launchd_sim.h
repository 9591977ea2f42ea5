#pragma once
#include <string>

namespace standin {

/// argv[0] of a stand-in simulator's root process, and the word after the name in the command
/// line of each of its service processes: "<name> --kettle-standin-service <label>".
inline constexpr const char* kLaunchdSimName = "launchd_sim";
inline constexpr const char* kServiceMarker = "--kettle-standin-service";

/// The root of a booted stand-in simulator: argv is {"launchd_sim", <bootstrap plist path>}.
/// Waits the boot delay, starts one process per enabled service, marks the device booted, then
/// reaps until it is told to stop (SIGTERM) or its device disappears.
int launchdSimMain(int argc, char** argv);

/// An environment entry launchd_sim is started with, so that its services have room to
/// rewrite their command lines.
std::string titleRoomVariable();

/// The label of a stand-in service process, from its command line; empty for other processes.
std::string serviceLabel(const std::string& commandLine);

/// Touches `kilobytes` of fresh memory so it counts as resident.
void holdMemory(long kilobytes);

}  // namespace standin
