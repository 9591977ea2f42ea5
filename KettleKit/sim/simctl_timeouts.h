#pragma once

/// How long each `xcrun simctl` operation may take, in seconds: the one place these are set.
/// A simctl that hangs holds its caller this long, so each is the longest the operation
/// legitimately runs on a loaded Mac, not its usual time.
namespace kettle::Simctl::Timeout {

/// `list devices`, `list devicetypes` and `list runtimes`.
inline constexpr double list = 120;
inline constexpr double boot = 300;
/// Waiting for a boot to finish (`bootstatus`).
inline constexpr double bootStatus = 600;
inline constexpr double shutdown = 120;
inline constexpr double create = 300;
inline constexpr double remove = 300;
inline constexpr double listApps = 60;
inline constexpr double uninstall = 120;
inline constexpr double resetKeychain = 60;
/// What a wipe that keeps the simulator booted resets: ending an app (`terminate`), the status
/// bar's overrides, a simulated location, the appearance, the privacy grants and the pasteboard.
/// Each is one quick request to a running simulator.
inline constexpr double terminate = 60;
inline constexpr double bootedSetting = 60;
/// `runtime list`: the disk images behind the runtimes.
inline constexpr double runtimeList = 60;
inline constexpr double runtimeDelete = 600;
/// `launchctl print-disabled` inside a simulator.
inline constexpr double printDisabled = 60;
/// Any other `launchctl` command inside a simulator (disable, enable, bootout).
inline constexpr double launchctl = 120;

}  // namespace kettle::Simctl::Timeout
