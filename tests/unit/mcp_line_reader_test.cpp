/*
 * Checks how LineReader cuts a byte stream into lines and drops those over a length limit. readAll
 * sends the text through a real pipe from a second thread and collects what next() yields until it
 * returns nothing. The test compares the result with a table, repeating each case with several
 * piece sizes so that it cannot depend on how the bytes arrive.
 */
#include "mcp/mcp_line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace kettle::MCPServer {
namespace {

/// Every line the reader yields for `input`, written to a pipe in `chunk`-byte pieces.
std::vector<InputLine> readAll(const std::string& input, std::size_t maxLine,
                               std::size_t chunk = 7) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // A pipe holds a limited amount, so writing needs its own thread while the reader drains it.
    // Closing the write end gives the reader its end of input; left open, the loop below would
    // wait forever.
    std::thread writer([&] {
        for (std::size_t at = 0; at < input.size(); at += chunk) {
            const auto piece = input.substr(at, chunk);
            EXPECT_EQ(::write(fds[1], piece.data(), piece.size()),
                      static_cast<ssize_t>(piece.size()));
        }
        ::close(fds[1]);
    });
    LineReader reader(fds[0], maxLine);
    std::vector<InputLine> lines;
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

InputLine read(std::string text) {
    InputLine line;
    line.text = std::move(text);
    return line;
}

TEST(MCPLineReader, SplitsAtNewlinesAndDiscardsOverlongLines) {
    using Lines = std::vector<InputLine>;
    const std::string overlong(100, 'x');
    InputLine discarded;
    discarded.discarded = true;
    // The limit of 32 bytes excludes the newline: 32 y's pass, 33 are discarded, also at end of
    // input. A final newline adds no empty line, and a carriage return stays in the text.
    const struct {
        std::string input;
        Lines lines;
    } cases[] = {
        {"", Lines{}},
        {"a\n", Lines{read("a")}},
        {"a\nb", Lines{read("a"), read("b")}},
        {"\n\nab\r\n", Lines{read(""), read(""), read("ab\r")}},
        {join({"short\n", overlong, "\nnext\n"}), Lines{read("short"), discarded, read("next")}},
        {join({"short\n", overlong}), Lines{read("short"), discarded}},
        {join({overlong, "\n", overlong, "\n"}), Lines{discarded, discarded}},
        {join({std::string(32, 'y'), "\n"}), Lines{read(std::string(32, 'y'))}},
        {std::string(33, 'y'), Lines{discarded}},
    };
    for (const auto& c : cases) {
        // Pieces of 1 byte split everywhere, 7 cuts across lines, and 4096 delivers each of these
        // inputs in one write.
        for (std::size_t chunk : {1u, 7u, 4096u}) {
            const auto lines = readAll(c.input, 32, chunk);
            ASSERT_EQ(lines.size(), c.lines.size()) << c.input << " chunk " << chunk;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                EXPECT_EQ(lines[i].text, c.lines[i].text) << c.input << " chunk " << chunk;
                EXPECT_EQ(lines[i].discarded, c.lines[i].discarded)
                    << c.input << " chunk " << chunk << " line " << i;
            }
        }
    }
}

}  // namespace
}  // namespace kettle::MCPServer
