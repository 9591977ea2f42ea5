#pragma once
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kettle::platform {

/// An open file descriptor with exactly one owner, closed when the owner goes: no early return
/// can leak it and no path closes it twice. -1 is "none".
class UniqueFd {
  public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    /// Gives the descriptor up without closing it.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    /// Closes what it holds and takes `fd` in its place.
    void reset(int fd = -1) noexcept;

    /// Closes now and tells whether the close failed: some file systems report a lost write only
    /// there, so a file that must arrive whole checks it.
    std::error_code close() noexcept;

    /// Writes all of `bytes`, going on after short writes and interruptions; the error of the
    /// write that failed, or none.
    std::error_code writeAll(std::string_view bytes) const;

    /// Reads a stream (a pipe, a socket) to its end. Nothing when `deadline` passes first, when a
    /// read fails, or when more than `maxBytes` arrive: a peer cannot make the reader wait or hold
    /// without bound.
    std::optional<std::string> readAll(std::chrono::steady_clock::time_point deadline,
                                       std::size_t maxBytes) const;

  private:
    int fd_ = -1;
};

/// Calls `call` again for as long as it fails with EINTR (a signal arrived during it); the first
/// other answer. For the calls that answer -1 on failure (open, read, write, waitpid, flock, …).
template <class Call>
auto retryInterrupted(Call call) {
    for (;;) {
        const auto result = call();
        if (!(result < 0 && errno == EINTR)) return result;
    }
}

}  // namespace kettle::platform
