/*
 * Checks where TextScanner's steps leave its position and what they give back. A table names a
 * step for a text, run turns that name into one call, and the shown overloads turn bools and
 * optional views into text so that one table can hold them. Further tests look ahead with a copy
 * and pass a very long run in one step.
 */
#include "base/text_scanner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace kettle {
namespace {

/// Each step from the start of `text`: what it returned (as text) and where it left the scanner.
struct Step {
    std::string text;
    std::string name;
    std::string result;
    // Bytes passed since the start of the text, checked after failed steps too.
    std::size_t position;
};

std::string shown(bool moved) {
    return moved ? "true" : "false";
}

// The brackets keep an empty match, "[]", apart from no match, "nothing".
std::string shown(std::optional<std::string_view> taken) {
    return taken ? "[" + std::string(*taken) + "]" : "nothing";
}

// A misspelt step name gives "unknown step", which no row expects, so that row fails.
std::string run(const std::string& name, TextScanner& scan) {
    if (name == "skip abc") return shown(scan.skip("abc"));
    if (name == "skipPast abc") return shown(scan.skipPast("abc"));
    if (name == "skipTo digit") return shown(scan.skipTo(isASCIIDigit));
    if (name == "span digits") return "[" + std::string(scan.span(isASCIIDigit)) + "]";
    if (name == "span blanks") return "[" + std::string(scan.span(isBlankOrLineEnd)) + "]";
    if (name == "take 4 hex") return shown(scan.take(4, isUpperHexDigit));
    return "unknown step";
}

TEST(TextScanner, EachStepMovesOnlyOverWhatItMatched) {
    // Failed steps differ: skip and take stay at 0, but skipPast and skipTo run to the end, so
    // "xxab" without "abc" ends at 4.
    const Step steps[] = {
        {"abcd", "skip abc", "true", 3},       {"abd", "skip abc", "false", 0},
        {"ab", "skip abc", "false", 0},        {"xxabcabc", "skipPast abc", "true", 5},
        {"xxab", "skipPast abc", "false", 4},  {"ab12", "skipTo digit", "true", 2},
        {"abc", "skipTo digit", "false", 3},   {"123x", "span digits", "[123]", 3},
        {"x123", "span digits", "[]", 0},      {" \t\r\n\v\fx", "span blanks", "[ \t\r\n\v\f]", 6},
        {"\xC2\xA0x", "span blanks", "[]", 0}, {"09AF-", "take 4 hex", "[09AF]", 4},
        {"09af", "take 4 hex", "nothing", 0},  {"09A", "take 4 hex", "nothing", 0},
        {"", "span digits", "[]", 0},
    };
    for (const auto& step : steps) {
        TextScanner scan(step.text);
        EXPECT_EQ(run(step.name, scan), step.result) << step.name << " on " << step.text;
        EXPECT_EQ(scan.position(), step.position) << step.name << " on " << step.text;
    }
}

TEST(TextScanner, ACopyLooksAheadAndSinceGivesWhatWasPassed) {
    TextScanner scan("free: 42%");
    ASSERT_TRUE(scan.skipPast(":"));
    TextScanner ahead = scan;
    // Only the copy passes the blank; scan stays at 5, just after "free:".
    ahead.span(isBlankOrLineEnd);
    EXPECT_EQ(ahead.span(isASCIIDigit), "42");
    EXPECT_TRUE(ahead.skip("%"));
    EXPECT_TRUE(ahead.atEnd());
    EXPECT_EQ(ahead.since(scan.position()), " 42%");
    EXPECT_EQ(scan.position(), 5u);
}

TEST(TextScanner, ARunOfAMillionDigitsIsOneStep) {
    std::string text(1000000, '7');
    text.push_back('%');
    TextScanner scan(text);
    EXPECT_EQ(scan.span(isASCIIDigit).size(), text.size() - 1);
    EXPECT_TRUE(scan.skip("%"));
}

}  // namespace
}  // namespace kettle
