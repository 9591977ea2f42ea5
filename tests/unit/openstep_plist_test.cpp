/*
 * Checks the parser for brace-and-bracket property list text by comparing what it returns with
 * JSON values. One table pairs accepted texts with their exact results, and the other holds texts
 * that must give an empty result instead of a partial one.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/openstep_plist.h"

namespace kettle {
namespace {

using nlohmann::json;

TEST(OpenStepPlist, ParsesTheTextForm) {
    const std::pair<const char*, json> cases[] = {
        {R"({ a = b; "c d" = "e;f"; })", {{"a", "b"}, {"c d", "e;f"}}},
        {"( one, \"two\", (three), {} )", json{"one", "two", json{"three"}, json::object()}},
        {"( a, b, )", json{"a", "b"}},
        {"()", json::array()},
        {R"("tab\there \"q\" back\\slash \U00e9 \101")", "tab\there \"q\" back\\slash \xC3\xA9 A"},
        {R"("\UD83D\UDE00")", "\xF0\x9F\x98\x80"},
        {"<0fA1 b2>", "0fA1b2"},
        {"// comment\n{ /* inline */ key = file:///path/App.app/; }",
         {{"key", "file:///path/App.app/"}}},
        {"{ k = 1; k = 2; }", {{"k", "2"}}},
        {"'single'", "single"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(OpenStepPlist::parse(text), expected) << text;
    }
}

TEST(OpenStepPlist, RefusesMalformedText) {
    for (const char* text : {"", "{", "{ a = b }", "{ a b; }", "(a b)", "\"open", "<abc>", "<zz>",
                             "a b", "{ (x) = y; }", "/* never closed", "{ a = ; }"}) {
        EXPECT_FALSE(OpenStepPlist::parse(text)) << text;
    }
    // A hundred thousand open brackets must be refused like any other bad text; a parser that
    // recursed once per bracket without a depth limit could run out of stack.
    EXPECT_FALSE(OpenStepPlist::parse(std::string(100000, '(')));
}

}  // namespace
}  // namespace kettle
