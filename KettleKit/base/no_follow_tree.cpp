/*
 * Walks and changes directory trees by opening one name at a time relative to a directory
 * descriptor already held. Since no step resolves a whole path again, renaming or swapping a
 * folder above cannot redirect the work. openChild is the shared step down, used both for opening
 * nested folders and by the recursive measuring and removal, which stop at maxDepth.
 */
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
#include "platform/unique_fd.h"

namespace kettle::NoFollowTree {

namespace {

using platform::UniqueFd;

/// Deeper folders are not visited: the bound keeps the descriptors and the stack small.
constexpr int maxDepth = 64;

// With these flags the open fails for a link or a plain file, and callers use that failure as
// their test for "not a folder to enter".
UniqueFd openChild(int dirFd, const std::string& name) {
    return UniqueFd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Must be called straight after the failing call, before another one overwrites errno.
std::error_code lastError() {
    return {errno, std::generic_category()};
}

/// The names in the open directory (without "." and ".."); the caller's descriptor stays open.
std::vector<std::string> entriesOf(int dirFd) {
    // The names are collected before the caller acts on them, so entries are not removed while the
    // directory is being read, and the stream is closed before any recursion.
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so the stream gets a duplicate. A duplicate
    // shares its read position with the original, hence the rewind before reading.
    UniqueFd copy(::dup(dirFd));
    if (!copy) return names;
    DIR* dir = ::fdopendir(copy.get());
    if (dir == nullptr) return names;
    copy.release();  // the directory stream owns it now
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
    // st_blocks counts units of 512 bytes, whatever the file system's block size: 8 blocks are
    // 4096 bytes. A sparse file thus counts for what it occupies, not for its length.
    return static_cast<uint64_t>(info.st_blocks) * 512;
}

// Counts the entry itself first, then its content when it opens as a folder; for files and links
// the open fails and their own size is the result.
uint64_t treeBytes(int dirFd, const std::string& name, int depth) {
    uint64_t bytes = allocatedBytesOf(dirFd, name);
    if (depth >= maxDepth) return bytes;
    const auto child = openChild(dirFd, name);
    if (!child) return bytes;
    for (const auto& entry : entriesOf(child.get())) {
        bytes += treeBytes(child.get(), entry, depth + 1);
    }
    return bytes;
}

void removeTree(int dirFd, const std::string& name, int depth) {
    // Without AT_REMOVEDIR this fails on a folder, so only folders go on to the steps below.
    if (::unlinkat(dirFd, name.c_str(), 0) == 0) return;  // a file or a link: gone
    const auto child = openChild(dirFd, name);
    if (!child) return;
    // At the limit the content stays, and the final removal then fails on a folder that is not
    // empty, as it does for the folders above it.
    if (depth < maxDepth) {
        for (const auto& entry : entriesOf(child.get())) removeTree(child.get(), entry, depth + 1);
    }
    ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
}

uint64_t removeBelow(int dirFd, std::string_view name, int depth) {
    uint64_t bytes = 0;
    for (const auto& entry : entriesOf(dirFd)) {
        if (entry == name) {
            // The size has to be taken before the removal, while there is still something to
            // measure.
            bytes += treeBytes(dirFd, entry, depth + 1);
            removeTree(dirFd, entry, depth + 1);
            continue;
        }
        if (depth >= maxDepth) continue;
        const auto child = openChild(dirFd, entry);
        if (child) bytes += removeBelow(child.get(), name, depth + 1);
    }
    return bytes;
}

}  // namespace

int openDirectory(int parentFd, const std::filesystem::path& relative) {
    // Works on a duplicate, so the caller keeps `parentFd` and also owns the descriptor returned.
    // An empty `relative` yields a duplicate of the parent.
    UniqueFd current(::dup(parentFd));
    for (const auto& component : relative) {
        if (!current) return -1;
        const auto name = component.string();
        // O_NOFOLLOW does not stop "..", which would climb out of the tree, so it is refused by
        // name. A trailing slash gives an empty component and is refused too.
        if (name.empty() || name == "." || name == "..") return -1;
        current = openChild(current.get(), name);
    }
    return current.release();
}

int openOrCreateDirectory(int parentFd, const std::filesystem::path& relative,
                          std::error_code& error) {
    error.clear();
    UniqueFd current(::dup(parentFd));
    if (!current) error = lastError();
    for (const auto& component : relative) {
        if (!current) return -1;
        const auto name = component.string();
        if (name.empty() || name == "." || name == "..") {
            error = std::make_error_code(std::errc::invalid_argument);
            return -1;
        }
        // EEXIST is no failure: another process may have made the folder first, and openChild then
        // decides whether what is there is really a folder.
        if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
            error = lastError();
            return -1;
        }
        auto next = openChild(current.get(), name);
        if (!next) {
            // Linux answers a link here with ENOTDIR, macOS with ELOOP: to Kettle it is no folder.
            error = errno == ELOOP ? std::make_error_code(std::errc::not_a_directory) : lastError();
        }
        current = std::move(next);
    }
    return current.release();
}

std::optional<std::string> readFile(int dirFd, const std::string& name, size_t maxBytes) {
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO. The kind is
    // then checked on the open descriptor, so the file checked is the file read.
    const UniqueFd fd(
        ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return readWholeDescriptor(fd.get(), maxBytes);
}

bool contains(int dirFd, const std::string& name) {
    struct stat info {};
    return ::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::error_code replaceFile(int dirFd, const std::string& name, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    // The process id and the counter keep concurrent writers apart, as in ".a.json.tmp.42.0". The
    // file lies in the same directory because a rename cannot cross file systems.
    const auto temporary = "." + name + ".tmp." + std::to_string(::getpid()) + "." +
                           std::to_string(counter.fetch_add(1));
    UniqueFd fd(::openat(dirFd, temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) return lastError();
    auto error = fd.writeAll(bytes);
    // Closed before the rename, so that an error reported only on closing still leaves the old
    // file in place.
    if (!error) error = fd.close();
    if (!error && ::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) != 0) {
        error = lastError();
    }
    if (error) ::unlinkat(dirFd, temporary.c_str(), 0);
    return error;
}

uint64_t removeEntriesNamed(int rootFd, std::string_view name) {
    return removeBelow(rootFd, name, 0);
}

}  // namespace kettle::NoFollowTree
