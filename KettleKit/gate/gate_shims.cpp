#include "gate/gate_shims.h"

#include <array>

#include "base/atomic_file.h"
#include "base/shell.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/home_directory.h"
#include "platform/tool_paths.h"

namespace kettle::BuildGate {

namespace fs = std::filesystem;

namespace {

constexpr size_t markerWindowCharacters = 400;
constexpr unsigned shimMode = 0755;
constexpr std::string_view marshalName = "build-marshal";

fs::path backupOf(const fs::path& file) {
    return file.string() + ".before-kettle";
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
/// aside when allowed. Returns the backup path when one was made.
std::optional<fs::path> clearGateShimPath(const fs::path& file, bool replaceForeign,
                                          std::error_code& error) {
    if (!existsFollowingLinks(file) && !isSymlink(file)) return std::nullopt;
    if (isOwnShim(file)) {
        fs::remove(file, error);
        return std::nullopt;
    }
    if (!replaceForeign) {
        error = std::make_error_code(std::errc::file_exists);
        return std::nullopt;
    }
    const auto backup = backupOf(file);
    std::error_code ignored;
    fs::remove(backup, ignored);
    fs::rename(file, backup, error);
    if (error) return std::nullopt;
    return backup;
}

/// build-marshal is taken over whatever the caller allows; every failure here is ignored.
void clearMarshalShimPath(const fs::path& file) {
    if (!isSymlink(file) && !existsFollowingLinks(file)) return;
    std::error_code ignored;
    if (isOwnShim(file)) {
        fs::remove(file, ignored);
        return;
    }
    fs::remove(backupOf(file), ignored);
    fs::rename(file, backupOf(file), ignored);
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
    for (const std::string_view name : {"xcodebuild", "swift", "build-marshal"}) {
        const auto file = dir / name;
        if (!isOwnShim(file)) continue;
        std::error_code ignored;
        fs::remove(file, ignored);
        const auto backup = backupOf(file);
        if (existsFollowingLinks(backup) || isSymlink(backup)) fs::rename(backup, file, ignored);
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
