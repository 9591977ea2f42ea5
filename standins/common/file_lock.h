#pragma once
#include <filesystem>

namespace standin {

/// An exclusive flock on a lock file for the life of the object; it serialises the stand-in
/// processes that change one device's files.
class FileLock {
  public:
    explicit FileLock(const std::filesystem::path& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace standin
