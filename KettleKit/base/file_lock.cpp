/*
 * Ties flock locks on files and directories to the life of a FileLock. The factories open a
 * descriptor and pass it to the constructor, which waits for the lock and drops the descriptor if
 * locking fails. An object that has a descriptor therefore has the lock, which is what held and
 * the destructor rely on.
 */
#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kettle {

bool tryLockExclusive(int fd) {
    return platform::retryInterrupted([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0;
}

void unlock(int fd) {
    flock(fd, LOCK_UN);
}

FileLock::FileLock(platform::UniqueFd fd) : fd_(std::move(fd)) {
    if (fd_ && platform::retryInterrupted([this] { return ::flock(fd_.get(), LOCK_EX); }) != 0) {
        fd_.reset();
    }
}

namespace {

platform::UniqueFd openLockFile(const std::filesystem::path& file) {
    std::error_code ignored;
    // A failure here needs no report of its own: the open below then fails too, and the lock holds
    // nothing.
    std::filesystem::create_directories(file.parent_path(), ignored);
    return platform::UniqueFd(
        ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
}

}  // namespace

FileLock FileLock::onFile(const std::filesystem::path& file) {
    return FileLock(openLockFile(file));
}

std::optional<FileLock> FileLock::tryOnFile(const std::filesystem::path& file) {
    auto fd = openLockFile(file);
    if (fd && !tryLockExclusive(fd.get())) {
        // Only a lock held elsewhere gives nullopt; other failures give a FileLock for which held
        // is false.
        if (errno == EWOULDBLOCK) return std::nullopt;
        fd.reset();
    }
    // Held already: the constructor's waiting lock on the same open file returns at once.
    return FileLock(std::move(fd));
}

FileLock FileLock::onDirectory(const std::filesystem::path& directory) {
    return FileLock(
        platform::UniqueFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

FileLock::~FileLock() {
    // Explicit, before the close: a forked child may still share the descriptor.
    if (fd_) unlock(fd_.get());
}

}  // namespace kettle
