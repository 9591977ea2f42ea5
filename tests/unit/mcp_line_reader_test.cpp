#include "mcp/mcp_line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace kettle::MCPServer {
namespace {

/// Every line the reader yields for `input`, written to a pipe in `chunk`-byte pieces.
std::vector<std::string> readAll(const std::string& input, std::size_t maxLine,
                                 std::size_t chunk = 7) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        for (std::size_t at = 0; at < input.size(); at += chunk) {
            const auto piece = input.substr(at, chunk);
            EXPECT_EQ(::write(fds[1], piece.data(), piece.size()),
                      static_cast<ssize_t>(piece.size()));
        }
        ::close(fds[1]);
    });
    LineReader reader(fds[0], maxLine);
    std::vector<std::string> lines;
    while (auto line = reader.next()) lines.push_back(*line);
    writer.join();
    ::close(fds[0]);
    return lines;
}

std::string join(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (auto part : parts) text.append(part);
    return text;
}

TEST(MCPLineReader, SplitsAtNewlinesAndSkipsOverlongLines) {
    using Lines = std::vector<std::string>;
    const std::string overlong(100, 'x');
    const struct {
        std::string input;
        Lines lines;
    } cases[] = {
        {"", Lines{}},
        {"a\n", Lines{"a"}},
        {"a\nb", Lines{"a", "b"}},
        {"\n\nab\r\n", Lines{"", "", "ab\r"}},
        {join({"short\n", overlong, "\nnext\n"}), Lines{"short", "", "next"}},
        {join({"short\n", overlong}), Lines{"short", ""}},
        {join({std::string(32, 'y'), "\n"}), Lines{std::string(32, 'y')}},
    };
    for (const auto& c : cases) {
        for (std::size_t chunk : {1u, 7u, 4096u}) {
            EXPECT_EQ(readAll(c.input, 32, chunk), c.lines) << c.input << " chunk " << chunk;
        }
    }
}

}  // namespace
}  // namespace kettle::MCPServer
