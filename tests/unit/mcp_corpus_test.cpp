// Replays the collected malformed and awkward input streams (also the fuzz target's seeds)
// through the line handler.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mcp_replay.h"
#include "tests_directory.h"

namespace kettle::MCPServer {
namespace {

std::filesystem::path corpusDir() {
    return testing::testsDirectory() / "mcp-corpus";
}

TEST(MCPCorpus, EveryStreamIsAnsweredOnlyWhereItMustBe) {
    std::size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpusDir())) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        EXPECT_EQ(replay::check(content.str()), "") << entry.path().filename();
        ++replayed;
    }
    EXPECT_GE(replayed, 10u);
}

}  // namespace
}  // namespace kettle::MCPServer
