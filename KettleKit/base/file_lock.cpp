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

FileLock::FileLock(int fd) : fd_(fd) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

FileLock FileLock::onFile(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    return FileLock(
        ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
}

FileLock FileLock::onDirectory(const std::filesystem::path& directory) {
    return FileLock(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FileLock::~FileLock() {
    if (fd_ < 0) return;
    unlock(fd_);  // explicit: a forked child may still share the descriptor
    ::close(fd_);
}

}  // namespace kettle
