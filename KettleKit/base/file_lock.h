#pragma once
#include <filesystem>

namespace kettle {

/// Takes an exclusive advisory lock on the whole file behind `fd` without waiting; false when
/// another open file holds it. The lock belongs to the open file, so every descriptor duplicated
/// from `fd` (by fork, or kept across exec) holds it until the last of them is closed.
bool tryLockExclusive(int fd);

/// Releases a lock taken with `tryLockExclusive`.
void unlock(int fd);

/// An exclusive lock on a lock file, waited for and held for the life of the object (the file and
/// its folder are created when missing). Serialises processes that change the same files.
class FileLock {
  public:
    explicit FileLock(const std::filesystem::path& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    /// False when the lock file could not be opened; the object then holds nothing.
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

/// An exclusive lock on a directory itself, waited for and held for the life of the object. No
/// file is added to the directory, which may be one the user keeps tidy (~/.local/bin).
class DirectoryLock {
  public:
    explicit DirectoryLock(const std::filesystem::path& directory);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    /// False when the directory could not be opened or locked; the object then holds nothing.
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace kettle
