#include "platform/linux/proc_stat.h"

#include <gtest/gtest.h>

#include <string>

namespace kettle::platform {
namespace {

// Fields 3 to 13 of a sleeping process (state, ppid 7, …, cmajflt); then utime 12, stime 34,
// fields 16 to 21, starttime 1483410; then the fields no parser here reads.
const std::string kTypicalFields =
    " S 7 17414 23993 0 -1 4194304 97 0 0 0 12 34 0 0 20 0 1 0 1483410 3133440 390"
    " 18446744073709551615 94663726260224 94663726280105 140728222458432 0 0 0 0 0 0 0 0 0 17 1"
    " 0 0 0 0 0\n";

TEST(ProcStat, ReadsTheFieldsOfRealLines) {
    struct Case {
        std::string line;
        std::string name;
        int32_t ppid;
        uint64_t user, system, start;
    };
    const uint64_t max = UINT64_MAX;
    for (const auto& c : {
             Case{"17416 (cat)" + kTypicalFields, "cat", 7, 12, 34, 1483410},
             // The name may hold blanks, parentheses and what looks like fields.
             Case{"42 (a) b (c))" + kTypicalFields, "a) b (c)", 7, 12, 34, 1483410},
             Case{"42 (x) S 1 2 3)" + kTypicalFields, "x) S 1 2 3", 7, 12, 34, 1483410},
             Case{"42 ()" + kTypicalFields, "", 7, 12, 34, 1483410},
             Case{"42 (Web Content)" + kTypicalFields, "Web Content", 7, 12, 34, 1483410},
             // A kernel thread: nothing resident, no parent, a real-time priority (negative).
             Case{"15 (migration/0) S 2 0 0 0 -1 69238848 0 0 0 0 0 5 0 0 -100 0 1 0 3 0 0"
                  " 18446744073709551615 0 0 0 0 0\n",
                  "migration/0", 2, 0, 5, 3},
             // Cut off right after the start time: all that is read is there.
             Case{"9 (sh) S 1 9 9 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 5", "sh", 1, 1, 2, 5},
             // The largest numbers that fit.
             Case{"9 (sh) S 2147483647 9 9 0 -1 0 0 0 0 0 18446744073709551615 "
                  "18446744073709551615 0 0 20 0 1 0 18446744073709551615",
                  "sh", INT32_MAX, max, max, max},
         }) {
        const auto stat = parseProcStat(c.line);
        ASSERT_TRUE(stat) << c.line;
        EXPECT_EQ(stat->name, c.name) << c.line;
        EXPECT_EQ(stat->ppid, c.ppid) << c.line;
        EXPECT_EQ(stat->userTicks, c.user) << c.line;
        EXPECT_EQ(stat->systemTicks, c.system) << c.line;
        EXPECT_EQ(stat->startTicks, c.start) << c.line;
    }
}

TEST(ProcStat, RefusesLinesItCannotTrust) {
    for (const std::string line : {
             "",
             "17416 (ca",          // cut off inside the name
             "17416 cat S 7 1 2",  // no parentheses
             "17416 )cat( S 7 17414 23993 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 5 6 7",
             "17416 (cat) S 7 17414 23993 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0",  // no start time
             "17416 (cat) S",  // cut off after the state
             // A number too large for its type, or not a number at all.
             "9 (sh) S 2147483648 9 9 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 5 6 7",
             "9 (sh) S 1 9 9 0 -1 0 0 0 0 0 18446744073709551616 2 0 0 20 0 1 0 5 6 7",
             "9 (sh) S 1 9 9 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 99999999999999999999999 6 7",
             "9 (sh) S -1 9 9 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 5 6 7",
             "9 (sh) S 1 9 9 0 -1 0 0 0 0 0 1x 2 0 0 20 0 1 0 5 6 7",
             "9 (sh) S 1 9 9 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 -5 6 7",
         }) {
        EXPECT_FALSE(parseProcStat(line)) << line;
    }
}

TEST(ProcStat, StatmPrivatePagesAreResidentLessShared) {
    struct Case {
        std::string line;
        std::optional<uint64_t> pages;
    };
    for (const auto& c : {
             Case{"765 434 406 5 0 123 0\n", 28},
             Case{"0 0 0 0 0 0 0\n", 0},   // a zombie: its memory is gone
             Case{"10 5 9 0 0 0 0\n", 0},  // more shared than resident never goes below 0
             Case{"1 18446744073709551615 0 0 0 0 0\n", UINT64_MAX},
             Case{"765 434 406", 28},  // cut off after the fields used
             Case{"765 434", std::nullopt},
             Case{"", std::nullopt},
             Case{"1 18446744073709551616 0 0 0 0 0\n", std::nullopt},
             Case{"a b c d e f g\n", std::nullopt},
         }) {
        EXPECT_EQ(parseStatmPrivatePages(c.line), c.pages) << c.line;
    }
}

}  // namespace
}  // namespace kettle::platform
