#pragma once
#include <filesystem>
#include <optional>

#include "platform/unique_fd.h"

namespace kettle {

/// Takes an exclusive advisory lock on the whole file behind `fd` without waiting; false when
/// another open file holds it. The lock belongs to the open file, so every descriptor duplicated
/// from `fd` (by fork, or kept across exec) holds it until the last of them is closed.
bool tryLockExclusive(int fd);

/// Releases a lock taken with `tryLockExclusive`.
void unlock(int fd);

/// An exclusive lock, waited for and held for the life of the object, on a lock file or on a
/// directory itself. Serialises processes that change the same files.
class FileLock {
  public:
    /// Locks `file`, creating it and its folder when missing (never through a link).
    static FileLock onFile(const std::filesystem::path& file);
    /// Locks `file` as `onFile` does, without waiting: nothing when another open file holds the
    /// lock. The lock returned holds nothing when the file could not be opened or locked.
    static std::optional<FileLock> tryOnFile(const std::filesystem::path& file);
    /// Locks the directory itself: no file is added to it, since it may be one the user keeps
    /// tidy (~/.local/bin).
    static FileLock onDirectory(const std::filesystem::path& directory);

    ~FileLock();
    FileLock(FileLock&& other) noexcept = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock& operator=(FileLock&&) = delete;

    /// False when the file or directory could not be opened or locked; the object then holds
    /// nothing.
    bool held() const { return static_cast<bool>(fd_); }

  private:
    /// Takes the lock on `fd`; holds nothing when `fd` is none or locking fails.
    explicit FileLock(platform::UniqueFd fd);

    platform::UniqueFd fd_;
};

}  // namespace kettle
