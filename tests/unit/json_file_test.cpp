/*
 * Checks the small helpers that other code builds on: JSON files on disk, the paths settings live
 * under, time stamps as text, and UTF-8 repair. Tests that touch the disk or the environment work
 * inside their own TempHome. The helpers that write or create return an error, so a false result
 * there means success, while read() and the parsers return an optional, where false means there is
 * no value.
 */
#include "base/json_file.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/atomic_file.h"
#include "base/time_format.h"
#include "base/utf8.h"
#include "settings/paths.h"
#include "temp_home.h"

namespace kettle {
namespace {

// The keys go in as b, a, c and come out sorted, and an empty object stays on one line.
TEST(JSONFile, EncodingIsPrettySortedWithEscapedSlashes) {
    const nlohmann::json value{{"b", "a/b"}, {"a", {1, 2}}, {"c", nlohmann::json::object()}};
    EXPECT_EQ(JSONFile::encode(value),
              "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": \"a\\/b\",\n  \"c\": {}\n}");
    EXPECT_EQ(JSONFile::encodeCompact(value), R"({"a":[1,2],"b":"a\/b","c":{}})");
    // A lone 0xFF byte is not UTF-8, and the JSON library throws when it has to print it. Callers
    // that encode outside text must expect that.
    EXPECT_THROW(JSONFile::encode(nlohmann::json("\xff")), nlohmann::json::exception);
}

TEST(JSONFile, WriteReplacesAtomicallyAndReadsBack) {
    testing::TempHome home;
    const auto file = home.path() / "state.json";
    ASSERT_FALSE(JSONFile::write(nlohmann::json{{"n", 1}}, file));
    ASSERT_FALSE(JSONFile::write(nlohmann::json{{"n", 2}}, file));
    EXPECT_EQ((*JSONFile::read(file))["n"], 2);
    // Looks for leftovers of the two writes: no temporary file may remain beside the finished one.
    for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
    }
    EXPECT_FALSE(JSONFile::read(home.path() / "missing.json"));
    // write() does not create missing folders; it reports an error.
    EXPECT_TRUE(JSONFile::write(nlohmann::json(1), home.path() / "no" / "dir.json"));
}

// The value is 100000 characters long so that a write done in place would give the reader a good
// chance of meeting half a file, which would not parse.
TEST(JSONFile, ConcurrentReaderSeesOnlyCompleteFiles) {
    testing::TempHome home;
    const auto file = home.path() / "state.json";
    const std::string big(100000, 'x');
    ASSERT_FALSE(JSONFile::write(nlohmann::json{{"v", big}}, file));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) JSONFile::write(nlohmann::json{{"v", big}, {"i", i}}, file);
    });
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(JSONFile::read(file).has_value());
    stop = true;
    writer.join();
}

// A tilde in the variable is not expanded. With the variable unset, the path falls back to the
// folder under the user's Library.
TEST(Paths, KettleHomeIsTakenLiterally) {
    testing::TempHome home;
    home.setEnv("KETTLE_HOME", "/tmp/k");
    EXPECT_EQ(Paths::config(), "/tmp/k/config.json");
    home.setEnv("KETTLE_HOME", "~/k");
    EXPECT_EQ(Paths::supportDir(), "~/k");
    home.setEnv("KETTLE_HOME", std::nullopt);
    EXPECT_EQ(Paths::state(), home.home() / "Library/Application Support/Kettle/state.json");
}

TEST(Paths, EnsureSupportDir) {
    testing::TempHome home;
    EXPECT_FALSE(Paths::ensureSupportDir());
    // The folder exists by now, and that still counts as success. Below, a plain file stands where
    // a parent folder is needed, so creation has to fail.
    EXPECT_FALSE(Paths::ensureSupportDir());
    testing::writeText(home.path() / "file", "");
    home.setEnv("KETTLE_HOME", (home.path() / "file" / "sub").string());
    EXPECT_TRUE(Paths::ensureSupportDir());
}

TEST(TimeFormat, WholeSecondsRoundTrip) {
    // The fraction is dropped, not rounded: .75 past second 49 still prints as 49.
    const auto time = fromSecondsSince1970(1797307429.75);
    EXPECT_EQ(iso8601(time), "2026-12-15T04:03:49Z");
    EXPECT_EQ(parseISO8601("2026-12-15T04:03:49Z"), fromSecondsSince1970(1797307429));
    // In turn: no zone, month 13, a blank for the T, a day February never has, and no date at all.
    for (const char* bad : {"2026-12-15T04:03:49", "2026-13-15T04:03:49Z", "2026-12-15 04:03:49Z",
                            "2026-02-30T04:03:49Z", "x"}) {
        EXPECT_FALSE(parseISO8601(bad)) << bad;
    }
}

TEST(UTF8, InvalidBytesAreReplaced) {
    // The literal is split because a hex escape would otherwise take the b as a further digit.
    EXPECT_EQ(decodeUTF8Lossy("a\xff"
                              "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(decodeUTF8Lossy("\xe2\x80\x94"), "\xe2\x80\x94");
    // A sequence cut short gives one replacement character per byte, so two here.
    EXPECT_EQ(decodeUTF8Lossy("\xe2\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // These bytes would encode a surrogate, U+D800, which UTF-8 does not allow.
    EXPECT_FALSE(isValidUTF8("\xed\xa0\x80"));
    EXPECT_TRUE(isValidUTF8("plain \xf0\x9f\x99\x82"));
}

}  // namespace
}  // namespace kettle
