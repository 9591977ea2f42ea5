#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace kettle::MCPServer {

/// One line of input as the reader hands it on.
struct InputLine {
    std::string text;        ///< without its newline; empty for a discarded line
    bool discarded = false;  ///< longer than the reader holds, so skipped whole

    bool operator==(const InputLine&) const = default;
};

/// Reads newline-terminated lines from a file descriptor. A line longer than `maxLine` bytes is
/// skipped whole and comes back discarded, so that a client cannot make the server hold an
/// unbounded line in memory. The last line needs no newline.
class LineReader {
  public:
    static constexpr std::size_t defaultMaxLine = 16 * 1024 * 1024;

    explicit LineReader(int fd, std::size_t maxLine = defaultMaxLine);

    /// The next line, or nothing at the end of input or on a read error.
    std::optional<InputLine> next();

    std::size_t maxLine() const { return maxLine_; }

  private:
    bool fill();

    int fd_;
    std::size_t maxLine_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool ended_ = false;
};

}  // namespace kettle::MCPServer
