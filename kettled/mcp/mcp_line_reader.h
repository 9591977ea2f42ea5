#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace kettle::MCPServer {

/// Reads newline-terminated lines from a file descriptor. A line longer than `maxLine` bytes is
/// skipped whole (it comes back as an empty line), so that a client cannot make the server hold
/// an unbounded line in memory. The last line needs no newline.
class LineReader {
  public:
    explicit LineReader(int fd, std::size_t maxLine = 16 * 1024 * 1024);

    /// The next line without its newline, or nothing at the end of input or on a read error.
    std::optional<std::string> next();

  private:
    bool fill();

    int fd_;
    std::size_t maxLine_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool ended_ = false;
};

}  // namespace kettle::MCPServer
