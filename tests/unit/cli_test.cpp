#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "daemon_path.h"
#include "set_arg.h"
#include "temp_home.h"
#include "usage.h"

namespace kettle::cli {
namespace {

TEST(SetArg, FirstSetWithAValue) {
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{
             {{"slim", "UDID"}, "default"},
             {{"slim", "UDID", "--set"}, "default"},
             {{"slim", "UDID", "--set", "testing"}, "testing"},
             {{"slim", "--set", "/a b", "--set", "testing"}, "/a b"},
             {{"slim", "UDID", "--SET", "testing"}, "default"},
         }) {
        EXPECT_EQ(setArg(c.arguments), c.expected);
    }
}

TEST(Usage, TextEndsWithLabelAndFullPaths) {
    testing::TempHome home;
    const auto text = usageText();
    const auto tail = std::string("dev.kettle.kettled)\n\nconfig: ") +
                      (home.support() / "config.json").string() +
                      "\nstate:  " + (home.support() / "state.json").string() + "\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // The fixed part ends with "manage the LaunchAgent (" and no line break.
    EXPECT_EQ(text.size() - tail.size() + std::string_view("dev.kettle.kettled").size(),
              2085u + 18u);
    EXPECT_EQ(text.rfind("kettled \xe2\x80\x94 limit the processes", 0), 0u);
}

TEST(DaemonPath, ResolvesRelativePathsAndLinks) {
    testing::TempHome home;
    const auto real = home.path() / "bin" / "kettled";
    testing::writeText(real, "");
    std::filesystem::create_symlink(real, home.path() / "link");
    EXPECT_EQ(daemonPath((home.path() / "link").string()), real);
    EXPECT_EQ(daemonPath((home.path() / "bin" / ".." / "bin" / "kettled").string()), real);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
    EXPECT_EQ(daemonPath("bin/kettled"), real);
    // A bare name was found through PATH: the running executable is the answer, not ./kettled.
    testing::writeText(home.path() / "kettled", "");
    EXPECT_EQ(daemonPath("kettled"), std::filesystem::read_symlink("/proc/self/exe"));
    std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace kettle::cli
