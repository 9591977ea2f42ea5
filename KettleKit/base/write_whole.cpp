/*
 * Loops over write(2) from the count written so far, so a short write resumes at its first missing
 * byte and an EINTR retry repeats nothing.
 */
#include "base/write_whole.h"

#include <unistd.h>

#include <cerrno>

namespace kettle {

std::error_code writeWhole(int fd, std::string_view bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {errno, std::generic_category()};
        written += static_cast<size_t>(n);
    }
    return {};
}

}  // namespace kettle
