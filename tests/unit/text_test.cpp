/*
 * Checks that joined puts back what split took apart, empty pieces included.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace kettle {
namespace {

TEST(Text, SplitKeepsEveryPieceAndJoinedPutsThemBack) {
    struct Case {
        std::string_view text;
        std::vector<std::string> pieces;
    };
    // Each separator adds a piece: "" gives one empty piece, "," gives two.
    for (const auto& c : std::vector<Case>{
             {"", {""}},
             {"a", {"a"}},
             {"a,b", {"a", "b"}},
             {"a,,b", {"a", "", "b"}},
             {",", {"", ""}},
             {"a,", {"a", ""}},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split(c.text, ','), c.pieces);
        EXPECT_EQ(joined(c.pieces, ","), c.text);
    }
    // An empty list joins to "" as {""} does, so joining cannot tell them apart.
    EXPECT_EQ(joined(std::vector<std::string_view>{}, ", "), "");
    EXPECT_EQ(joined(std::vector<std::string_view>{"x", "y", "z"}, ", "), "x, y, z");
}

}  // namespace
}  // namespace kettle
