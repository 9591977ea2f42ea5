/*
 * Splits a descriptor's bytes into lines. next() searches the buffer from start_ for a newline and
 * calls fill() when there is none; fill() moves the unread text to the front, so positions taken
 * earlier must be shifted.
 */
#include "mcp/mcp_line_reader.h"

#include <unistd.h>

#include "platform/unique_fd.h"

namespace kettle::MCPServer {

LineReader::LineReader(int fd, std::size_t maxLine) : fd_(fd), maxLine_(maxLine) {}

bool LineReader::fill() {
    if (ended_) return false;
    // Drop what has been handed out before reading more.
    buffer_.erase(0, start_);
    start_ = 0;
    char chunk[65536];
    const ssize_t count =
        platform::retryInterrupted([&] { return ::read(fd_, chunk, sizeof chunk); });
    if (count > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(count));
        return true;
    }
    // A read error ends the input for good, just as its end does.
    ended_ = true;
    return false;
}

std::optional<InputLine> LineReader::next() {
    bool overlong = false;
    std::size_t scanned = start_;
    auto line = [this, &overlong](std::size_t end) {
        InputLine read;
        read.discarded = overlong || end - start_ > maxLine_;
        if (!read.discarded) read.text = buffer_.substr(start_, end - start_);
        return read;
    };
    for (;;) {
        const auto newline = buffer_.find('\n', scanned);
        if (newline != std::string::npos) {
            auto read = line(newline);
            start_ = newline + 1;
            return read;
        }
        if (buffer_.size() - start_ > maxLine_) {
            // Keep nothing of an overlong line; skip to its end.
            overlong = true;
            start_ = buffer_.size();
        }
        scanned = buffer_.size();
        const std::size_t offset = start_;
        if (!fill()) {
            // An overlong line cut off by the end of input can leave no unread text either, yet
            // must still come back as discarded.
            if (buffer_.size() == start_ && !overlong) return std::nullopt;
            auto read = line(buffer_.size());
            start_ = buffer_.size();
            return read;
        }
        // With start_ at 10 and 25 bytes buffered, scanned goes from 25 to 15, the index of the
        // first new byte.
        scanned -= offset;  // fill() moved the unread text to the front
    }
}

}  // namespace kettle::MCPServer
