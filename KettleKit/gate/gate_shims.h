#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "gate/build_tool.h"

/// The small shell scripts in ~/.local/bin that send `xcodebuild`, `swift` and `build-marshal`
/// into kettled. Foreign programs of those names are moved aside to "<name>.before-kettle" (or,
/// when that backup exists, "<name>.before-kettle.<n>", so no backup is ever written over) and the
/// newest is put back on removal. Installs and removals take a lock on the directory.
namespace kettle::BuildGate {

/// ~/.local/bin
std::filesystem::path shimDir();

/// A file is one of the system's own shims when this occurs within its first 400 characters.
inline constexpr std::string_view shimMarker = "# kettle build gate";

/// Whether `file` (links followed) is one of the system's own shims; unreadable files are not.
bool isOwnShim(const std::filesystem::path& file);

/// The script that runs `kettled govern <tool>` with the caller's arguments.
std::string gateShimText(Tool tool, const std::filesystem::path& daemonPath);

/// The script that runs `kettled builds` in place of build-marshal.
std::string marshalShimText(const std::filesystem::path& daemonPath);

/// `path` made safe inside double quotes of a POSIX shell: ", $, ` and \ escaped.
std::string shellDoubleQuoted(std::string_view path);

/// What ~/.local/bin/xcodebuild is.
struct ShimState {
    enum class Kind { foreign, absent, kettle };
    Kind kind = Kind::absent;
    std::filesystem::path path;  ///< for `foreign`: the program found, links resolved

    bool operator==(const ShimState&) const = default;
};

/// Installs the three shims. A foreign xcodebuild or swift is moved aside when `replaceForeign`
/// is set and is an error otherwise; a foreign build-marshal is always moved aside. Returns the
/// backup of a foreign xcodebuild moved aside by this call; on failure sets `error` and leaves
/// the shims written so far.
std::optional<std::filesystem::path> installShims(const std::filesystem::path& daemonPath,
                                                  bool replaceForeign, std::error_code& error);

/// Removes the system's own shims, putting the newest backup of each back in its place; the older
/// backups stay. Never fails.
void removeShims();

ShimState shimState();

/// Whether a login shell finds ~/.local/bin/xcodebuild first for the name xcodebuild.
bool shimsComeFirstOnPath();

}  // namespace kettle::BuildGate
