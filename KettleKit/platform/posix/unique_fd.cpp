/*
 * Closes, writes and reads for the descriptor owner, reporting failures as values instead of
 * throwing system errors.
 */
#include "platform/unique_fd.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace kettle::platform {

void UniqueFd::reset(int fd) noexcept {
    // Not retried on EINTR: the descriptor is gone either way, and a retry could close one that
    // another thread has opened meanwhile.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

std::error_code UniqueFd::close() noexcept {
    // Ownership ends before the close, so the destructor cannot close the same number again, even
    // after a failure.
    const int fd = release();
    if (fd >= 0 && ::close(fd) != 0) return {errno, std::generic_category()};
    return {};
}

std::error_code UniqueFd::writeAll(std::string_view bytes) const {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = retryInterrupted(
            [&] { return ::write(fd_, bytes.data() + written, bytes.size() - written); });
        if (n < 0) return {errno, std::generic_category()};
        // If 4 of 10 bytes were taken, the next round writes the remaining 6 from offset 4.
        written += static_cast<std::size_t>(n);
    }
    return {};
}

std::optional<std::string> UniqueFd::readAll(std::chrono::steady_clock::time_point deadline,
                                             std::size_t maxBytes) const {
    std::string text;
    for (;;) {
        // Rounded up, so 0.3 ms left waits 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return std::nullopt;
        pollfd wait{fd_, POLLIN, 0};
        // The cap keeps the wait within int; a longer deadline just takes more rounds.
        const int ready = ::poll(&wait, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::nullopt;
        if (ready == 0) continue;  // the loop's head decides whether time is up
        char buffer[4096];
        const ssize_t n = retryInterrupted([&] { return ::read(fd_, buffer, sizeof buffer); });
        // Only end of stream returns the text; a timeout or failure drops what was gathered.
        if (n == 0) return text;
        // Checked before appending: exactly maxBytes is accepted, one byte more is not.
        if (n < 0 || text.size() + static_cast<std::size_t>(n) > maxBytes) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace kettle::platform
