#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

/// Reading, writing, walking and removing in folders that others can change (a simulator's
/// data), through open directory descriptors and without following any symbolic link: a link
/// swapped in for a folder on the way can never lead a read, a write or a removal outside the
/// tree.
namespace kettle::NoFollowTree {

/// Opens the directory `relative` below the open directory `parentFd` one component at a time,
/// refusing a component that is a link or not a directory. Returns the new descriptor, or -1.
int openDirectory(int parentFd, const std::filesystem::path& relative);

/// Like openDirectory, creating each missing component (0777 less the umask) on the way. -1
/// with `error` set otherwise; a link or a file where a folder belongs is "not a directory".
int openOrCreateDirectory(int parentFd, const std::filesystem::path& relative,
                          std::error_code& error);

/// The content of the regular file `name` in the open directory `dirFd`, opened without
/// following a link and without blocking; nothing when it is missing, of another kind,
/// unreadable or longer than `maxBytes`.
std::optional<std::string> readFile(int dirFd, const std::string& name, size_t maxBytes);

/// Whether anything (a link included, not followed) is called `name` in the open directory.
bool contains(int dirFd, const std::string& name);

/// Writes `bytes` to a new file in the open directory `dirFd` and renames it over `name`, so a
/// reader sees the old or the new content; a link at `name` is replaced, never followed.
std::error_code replaceFile(int dirFd, const std::string& name, std::string_view bytes);

/// Removes every entry called `name` anywhere below the open directory `rootFd` (without looking
/// inside the entries removed) and returns the bytes they occupied on disk. A link of that name
/// is removed itself, never what it points to. Folders deeper than a fixed limit are left alone.
uint64_t removeEntriesNamed(int rootFd, std::string_view name);

}  // namespace kettle::NoFollowTree
