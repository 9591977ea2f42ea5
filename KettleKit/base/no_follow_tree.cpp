#include "base/no_follow_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kettle::NoFollowTree {

namespace {

/// Deeper folders are not visited: the bound keeps the descriptors and the stack small.
constexpr int maxDepth = 64;

int openChild(int dirFd, const std::string& name) {
    return ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/// The names in the open directory (without "." and ".."); the caller's descriptor stays open.
std::vector<std::string> entriesOf(int dirFd) {
    std::vector<std::string> names;
    const int copy = ::dup(dirFd);
    if (copy < 0) return names;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

uint64_t allocatedBytesOf(int dirFd, const std::string& name) {
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    return static_cast<uint64_t>(info.st_blocks) * 512;
}

uint64_t treeBytes(int dirFd, const std::string& name, int depth) {
    uint64_t bytes = allocatedBytesOf(dirFd, name);
    if (depth >= maxDepth) return bytes;
    const int child = openChild(dirFd, name);
    if (child < 0) return bytes;
    for (const auto& entry : entriesOf(child)) bytes += treeBytes(child, entry, depth + 1);
    ::close(child);
    return bytes;
}

void removeTree(int dirFd, const std::string& name, int depth) {
    if (::unlinkat(dirFd, name.c_str(), 0) == 0) return;  // a file or a link: gone
    const int child = openChild(dirFd, name);
    if (child < 0) return;
    if (depth < maxDepth) {
        for (const auto& entry : entriesOf(child)) removeTree(child, entry, depth + 1);
    }
    ::close(child);
    ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
}

uint64_t removeBelow(int dirFd, std::string_view name, int depth) {
    uint64_t bytes = 0;
    for (const auto& entry : entriesOf(dirFd)) {
        if (entry == name) {
            bytes += treeBytes(dirFd, entry, depth + 1);
            removeTree(dirFd, entry, depth + 1);
            continue;
        }
        if (depth >= maxDepth) continue;
        const int child = openChild(dirFd, entry);
        if (child < 0) continue;
        bytes += removeBelow(child, name, depth + 1);
        ::close(child);
    }
    return bytes;
}

}  // namespace

int openDirectory(int parentFd, const std::filesystem::path& relative) {
    int current = ::dup(parentFd);
    for (const auto& component : relative) {
        if (current < 0) return -1;
        const auto name = component.string();
        if (name.empty() || name == "." || name == "..") {
            ::close(current);
            return -1;
        }
        const int next = openChild(current, name);
        ::close(current);
        current = next;
    }
    return current;
}

uint64_t removeEntriesNamed(int rootFd, std::string_view name) {
    return removeBelow(rootFd, name, 0);
}

}  // namespace kettle::NoFollowTree
