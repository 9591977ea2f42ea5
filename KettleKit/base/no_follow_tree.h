#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>

/// Walking and removing trees in folders that others can change (a simulator's data), through
/// open directory descriptors and without following any symbolic link: a link swapped in for a
/// folder on the way can never lead a removal outside the tree.
namespace kettle::NoFollowTree {

/// Opens the directory `relative` below the open directory `parentFd` one component at a time,
/// refusing a component that is a link or not a directory. Returns the new descriptor, or -1.
int openDirectory(int parentFd, const std::filesystem::path& relative);

/// Removes every entry called `name` anywhere below the open directory `rootFd` (without looking
/// inside the entries removed) and returns the bytes they occupied on disk. A link of that name
/// is removed itself, never what it points to. Folders deeper than a fixed limit are left alone.
uint64_t removeEntriesNamed(int rootFd, std::string_view name);

}  // namespace kettle::NoFollowTree
