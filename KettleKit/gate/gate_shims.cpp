#include "gate/gate_shims.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/decimal.h"
#include "base/file_lock.h"
#include "base/shell.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/home_directory.h"
#include "platform/rename_exclusive.h"
#include "platform/tool_paths.h"

namespace kettle::BuildGate {

namespace fs = std::filesystem;

namespace {

constexpr size_t markerWindowCharacters = 400;
constexpr unsigned shimMode = 0755;
constexpr std::string_view marshalName = "build-marshal";

constexpr std::string_view backupSuffix = ".before-kettle";

/// The first backup of `file`: "<file>.before-kettle".
fs::path backupOf(const fs::path& file) {
    return file.string() + std::string(backupSuffix);
}

/// The backup number `n` (2 and up) kept when the first one is taken: "<file>.before-kettle.<n>".
fs::path numberedBackupOf(const fs::path& file, int64_t n) {
    std::string name = backupOf(file).string();
    name += '.';
    name += std::to_string(n);
    return name;
}

/// The number of a later backup's name, or nothing for any other name.
std::optional<int64_t> backupNumber(const std::string& name, const std::string& firstBackupName) {
    if (!name.starts_with(firstBackupName + ".")) return std::nullopt;
    const auto digits = name.substr(firstBackupName.size() + 1);
    const auto n = parseDecimalInteger(digits);
    if (!n || *n < 2 || std::to_string(*n) != digits) return std::nullopt;
    return n;
}

bool existsAsAnything(const fs::path& file) {
    std::error_code ignored;
    return fs::symlink_status(file, ignored).type() != fs::file_type::not_found;
}

/// The backups of `file` that exist, oldest first: the first backup, then the numbered ones.
/// The scan is bounded by the directory's entries.
std::vector<fs::path> backupsOf(const fs::path& file) {
    const auto first = backupOf(file);
    std::vector<std::pair<int64_t, fs::path>> numbered;
    std::error_code error;
    for (fs::directory_iterator it(file.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        if (const auto n =
                backupNumber(it->path().filename().string(), first.filename().string())) {
            numbered.emplace_back(*n, it->path());
        }
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<fs::path> backups;
    if (existsAsAnything(first)) backups.push_back(first);
    for (auto& entry : numbered) backups.push_back(std::move(entry.second));
    return backups;
}

/// Moves `from` to `to` only when nothing is at `to`. Where the file system has no such rename,
/// the check and the move are two steps, which the shim lock keeps apart from other installs.
std::error_code moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (platform::renameExclusive(from.string(), to.string())) return {};
    const int cause = errno;
    if (cause != EINVAL && cause != ENOSYS && cause != ENOTSUP) {
        return {cause == ENOTEMPTY ? EEXIST : cause, std::generic_category()};
    }
    if (existsAsAnything(to)) return std::make_error_code(std::errc::file_exists);
    std::error_code error;
    fs::rename(from, to, error);
    return error;
}

/// Moves a foreign program aside under a name no backup has: the first backup name when there is
/// no backup, else the number after the highest, so the newest backup always sorts last. A backup
/// is never written over: no user program is lost however many foreign programs appear.
std::optional<fs::path> moveAside(const fs::path& file, std::error_code& error) {
    const auto first = backupOf(file);
    const auto backups = backupsOf(file);
    int64_t next = 2;
    for (const auto& backup : backups) {
        const auto n = backupNumber(backup.filename().string(), first.filename().string());
        if (n && *n >= next) next = *n + 1;
    }
    auto target = backups.empty() ? first : numberedBackupOf(file, next++);
    for (int attempt = 0; attempt < 100; ++attempt) {
        error = moveWithoutReplacing(file, target);
        if (error != std::errc::file_exists) break;
        target = numberedBackupOf(file, next++);
    }
    if (error) return std::nullopt;
    return target;
}

/// Puts the newest backup back in place of the system's own shim at `file` in one rename (the
/// shim is replaced, never missing for a moment); removes the shim when there is no backup.
void restoreNewestBackup(const fs::path& file) {
    const auto backups = backupsOf(file);
    std::error_code ignored;
    if (backups.empty()) {
        fs::remove(file, ignored);
        return;
    }
    fs::rename(backups.back(), file, ignored);
}

bool existsFollowingLinks(const fs::path& file) {
    std::error_code ignored;
    return fs::exists(file, ignored);
}

bool isSymlink(const fs::path& file) {
    std::error_code ignored;
    return fs::is_symlink(fs::symlink_status(file, ignored));
}

/// The first `count` characters (code points) of valid UTF-8 `text`.
std::string_view leadingCharacters(std::string_view text, size_t count) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool startsCharacter = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (startsCharacter && seen++ == count) return text.substr(0, i);
    }
    return text;
}

std::error_code writeShim(const fs::path& file, const std::string& text) {
    return replaceFileAtomically(file, text, shimMode);
}

/// Steps for xcodebuild and swift: clears the way for the new shim, moving a foreign program
/// aside when allowed. Returns the backup path when one was made. The system's own earlier shim
/// stays until the new one replaces it in one rename.
std::optional<fs::path> clearGateShimPath(const fs::path& file, bool replaceForeign,
                                          std::error_code& error) {
    if (!existsAsAnything(file) || isOwnShim(file)) return std::nullopt;
    if (!replaceForeign) {
        error = std::make_error_code(std::errc::file_exists);
        return std::nullopt;
    }
    return moveAside(file, error);
}

/// build-marshal is taken over whatever the caller allows; every failure here is ignored.
void clearMarshalShimPath(const fs::path& file) {
    if (!existsAsAnything(file) || isOwnShim(file)) return;
    std::error_code ignored;
    moveAside(file, ignored);
}

}  // namespace

fs::path shimDir() {
    return platform::homeDirectory() / ".local" / "bin";
}

bool isOwnShim(const fs::path& file) {
    const auto content = readFile(file);
    if (!content || !isValidUTF8(*content)) return false;
    return leadingCharacters(*content, markerWindowCharacters).find(shimMarker) !=
           std::string_view::npos;
}

std::string shellDoubleQuoted(std::string_view path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '$' || c == '`' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string gateShimText(Tool tool, const fs::path& daemonPath) {
    const std::string name(toolName(tool));
    return "#!/bin/sh\n"
           "# kettle build gate: queues and caps " +
           name +
           " builds; remove it in Kettle's Settings.\n"
           "exec " +
           shellDoubleQuoted(daemonPath.string()) + " govern " + name + " \"$@\"\n";
}

std::string marshalShimText(const fs::path& daemonPath) {
    return "#!/bin/sh\n"
           "# kettle build gate: shows the builds holding Kettle's slots.\n"
           "exec " +
           shellDoubleQuoted(daemonPath.string()) + " builds\n";
}

std::optional<fs::path> installShims(const fs::path& daemonPath, bool replaceForeign,
                                     std::error_code& error) {
    error.clear();
    const auto dir = shimDir();
    fs::create_directories(dir, error);
    if (error) return std::nullopt;

    // Two installs (or an install and a removal) at once would each see the other's half-done
    // state and could lose the user's program: one at a time.
    const auto lock = FileLock::onDirectory(dir);
    std::optional<fs::path> xcodebuildBackup;
    for (const Tool tool : {Tool::xcodebuild, Tool::swift}) {
        const auto file = dir / toolName(tool);
        auto backup = clearGateShimPath(file, replaceForeign, error);
        if (error) return std::nullopt;
        if (tool == Tool::xcodebuild) xcodebuildBackup = std::move(backup);
        error = writeShim(file, gateShimText(tool, daemonPath));
        if (error) return std::nullopt;
    }

    const auto marshal = dir / marshalName;
    clearMarshalShimPath(marshal);
    error = writeShim(marshal, marshalShimText(daemonPath));
    if (error) return std::nullopt;
    return xcodebuildBackup;
}

void removeShims() {
    const auto dir = shimDir();
    const auto lock = FileLock::onDirectory(dir);
    for (const std::string_view name : {"xcodebuild", "swift", "build-marshal"}) {
        const auto file = dir / name;
        if (isOwnShim(file)) restoreNewestBackup(file);
    }
}

ShimState shimState() {
    const auto file = shimDir() / "xcodebuild";
    if (!existsFollowingLinks(file)) return {ShimState::Kind::absent, {}};
    std::error_code error;
    auto resolved = isSymlink(file) ? fs::canonical(file, error) : file;
    if (error) resolved = file;
    if (isOwnShim(resolved)) return {ShimState::Kind::kettle, {}};
    return {ShimState::Kind::foreign, resolved};
}

bool shimsComeFirstOnPath() {
    const auto result = Shell::run(platform::tools().zsh, {"-lc", "command -v xcodebuild"}, 10);
    return trimWhitespace(result.stdoutText) == (shimDir() / "xcodebuild").string();
}

}  // namespace kettle::BuildGate
