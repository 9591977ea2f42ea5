#include "base/no_follow_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "base/regular_file.h"
#include "base/write_whole.h"

namespace kettle::NoFollowTree {

namespace {

/// Deeper folders are not visited: the bound keeps the descriptors and the stack small.
constexpr int maxDepth = 64;

int openChild(int dirFd, const std::string& name) {
    return ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::error_code lastError() {
    return {errno, std::generic_category()};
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

int openOrCreateDirectory(int parentFd, const std::filesystem::path& relative,
                          std::error_code& error) {
    error.clear();
    int current = ::dup(parentFd);
    if (current < 0) error = lastError();
    for (const auto& component : relative) {
        if (current < 0) return -1;
        const auto name = component.string();
        if (name.empty() || name == "." || name == "..") {
            ::close(current);
            error = std::make_error_code(std::errc::invalid_argument);
            return -1;
        }
        if (::mkdirat(current, name.c_str(), 0777) != 0 && errno != EEXIST) {
            error = lastError();
            ::close(current);
            return -1;
        }
        const int next = openChild(current, name);
        if (next < 0) {
            // Linux answers a link here with ENOTDIR, macOS with ELOOP: to Kettle it is no folder.
            error = errno == ELOOP ? std::make_error_code(std::errc::not_a_directory) : lastError();
        }
        ::close(current);
        current = next;
    }
    return current;
}

std::optional<std::string> readFile(int dirFd, const std::string& name, size_t maxBytes) {
    const int fd =
        ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> content;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        content = readWholeDescriptor(fd, maxBytes);
    }
    ::close(fd);
    return content;
}

bool contains(int dirFd, const std::string& name) {
    struct stat info {};
    return ::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::error_code replaceFile(int dirFd, const std::string& name, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    const auto temporary = "." + name + ".tmp." + std::to_string(::getpid()) + "." +
                           std::to_string(counter.fetch_add(1));
    const int fd = ::openat(dirFd, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return lastError();
    if (const auto error = writeWhole(fd, bytes)) {
        ::close(fd);
        ::unlinkat(dirFd, temporary.c_str(), 0);
        return error;
    }
    if (::close(fd) != 0 || ::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) != 0) {
        const auto error = lastError();
        ::unlinkat(dirFd, temporary.c_str(), 0);
        return error;
    }
    return {};
}

uint64_t removeEntriesNamed(int rootFd, std::string_view name) {
    return removeBelow(rootFd, name, 0);
}

}  // namespace kettle::NoFollowTree
