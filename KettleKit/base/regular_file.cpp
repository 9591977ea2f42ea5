/*
 * Opens a path only if it turns out to be a regular file, and reads whole files into memory under
 * a size bound. The kind is checked with fstat on the descriptor already open, not on the path
 * beforehand, so a path replaced in between cannot swap in another file. Reading by path is that
 * open followed by the read by descriptor.
 */
#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace kettle {

namespace {

class FileKindCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "kettle.file-kind"; }
    std::string message(int) const override { return "not a regular file"; }
};

std::error_code lastError() {
    return {errno, std::generic_category()};
}

}  // namespace

std::error_code notARegularFile() {
    // Error codes compare equal only when they share one category object, so a single static
    // instance serves every call. The value 1 matters because 0 would test as success.
    static const FileKindCategory category;
    return {1, category};
}

int openRegularFile(const std::filesystem::path& file, int flags, FollowLinks links,
                    std::error_code& error, mode_t mode) {
    error.clear();
    // O_NOCTTY keeps a terminal device opened here, before its kind is known, from becoming the
    // controlling terminal.
    int fullFlags = flags | O_NONBLOCK | O_NOCTTY;
    if (links == FollowLinks::no) fullFlags |= O_NOFOLLOW;
    platform::UniqueFd fd(
        platform::retryInterrupted([&] { return ::open(file.c_str(), fullFlags, mode); }));
    if (!fd) {
        // A FIFO opened for writing with no reader answers ENXIO; a link refused by O_NOFOLLOW
        // answers ELOOP (EMLINK on some systems): both are files of the wrong kind.
        error =
            (errno == ENXIO || errno == ELOOP || errno == EMLINK) ? notARegularFile() : lastError();
        return -1;
    }
    struct stat info {};
    const bool known = ::fstat(fd.get(), &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        error = known ? notARegularFile() : lastError();
        return -1;
    }
    // Regular files never block, but a descriptor handed on (a build's slot) should be ordinary.
    const int current = ::fcntl(fd.get(), F_GETFL);
    if (current >= 0) ::fcntl(fd.get(), F_SETFL, current & ~O_NONBLOCK);
    return fd.release();
}

bool isSoleOwnFile(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           info.st_nlink == 1;
}

std::optional<std::string> readWholeDescriptor(int fd, size_t maxBytes) {
    std::string content;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        // pread takes its own offset, so the descriptor's file position neither matters nor moves.
        // A short read just continues the loop; only 0 ends it.
        const ssize_t n =
            platform::retryInterrupted([&] { return ::pread(fd, buffer, sizeof buffer, offset); });
        if (n < 0) return std::nullopt;
        if (n == 0) return content;
        // Tested before appending: with a limit of 100000, a second read of 34464 after 65536 fits
        // exactly, and one byte more gives nothing.
        if (content.size() + static_cast<size_t>(n) > maxBytes) return std::nullopt;
        content.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
}

std::optional<std::string> readRegularFile(const std::filesystem::path& file, FollowLinks links,
                                           size_t maxBytes) {
    std::error_code error;
    const platform::UniqueFd fd(openRegularFile(file, O_RDONLY | O_CLOEXEC, links, error));
    if (!fd) return std::nullopt;
    return readWholeDescriptor(fd.get(), maxBytes);
}

}  // namespace kettle
