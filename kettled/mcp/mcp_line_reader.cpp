#include "mcp/mcp_line_reader.h"

#include <unistd.h>

#include <cerrno>

namespace kettle::MCPServer {

LineReader::LineReader(int fd, std::size_t maxLine) : fd_(fd), maxLine_(maxLine) {}

bool LineReader::fill() {
    if (ended_) return false;
    // Drop what has been handed out before reading more.
    buffer_.erase(0, start_);
    start_ = 0;
    char chunk[65536];
    for (;;) {
        const ssize_t count = ::read(fd_, chunk, sizeof chunk);
        if (count > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(count));
            return true;
        }
        if (count < 0 && errno == EINTR) continue;
        ended_ = true;
        return false;
    }
}

std::optional<std::string> LineReader::next() {
    bool overlong = false;
    std::size_t scanned = start_;
    for (;;) {
        const auto newline = buffer_.find('\n', scanned);
        if (newline != std::string::npos) {
            const bool skipped = overlong || newline - start_ > maxLine_;
            std::string line = skipped ? std::string() : buffer_.substr(start_, newline - start_);
            start_ = newline + 1;
            return line;
        }
        if (buffer_.size() - start_ > maxLine_) {
            // Keep nothing of an overlong line; skip to its end.
            overlong = true;
            start_ = buffer_.size();
        }
        scanned = buffer_.size();
        const std::size_t offset = start_;
        if (!fill()) {
            if (buffer_.size() == start_ && !overlong) return std::nullopt;
            const bool skipped = overlong || buffer_.size() - start_ > maxLine_;
            std::string line = skipped ? std::string() : buffer_.substr(start_);
            start_ = buffer_.size();
            return line;
        }
        scanned -= offset;  // fill() moved the unread text to the front
    }
}

}  // namespace kettle::MCPServer
