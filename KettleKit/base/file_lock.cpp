#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kettle {

bool tryLockExclusive(int fd) {
    int result = 0;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void unlock(int fd) {
    flock(fd, LOCK_UN);
}

FileLock::FileLock(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

namespace {

/// Waits for an exclusive lock on `fd`; closes it and gives -1 when the lock cannot be taken.
int lockOrClose(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

}  // namespace

DirectoryLock::DirectoryLock(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) fd_ = lockOrClose(fd);
}

DirectoryLock::~DirectoryLock() {
    if (fd_ < 0) return;
    unlock(fd_);
    ::close(fd_);
}

FileLock::~FileLock() {
    if (fd_ < 0) return;
    unlock(fd_);  // explicit: a forked child may still share the descriptor
    ::close(fd_);
}

}  // namespace kettle
