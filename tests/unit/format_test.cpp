/*
 * Checks how sizes are worded from a byte count and from a megabyte count, and that the figures
 * read from the host fall in sensible ranges. The two size tests each walk a table and print the
 * count of a row that fails.
 */
#include "governor/format.h"

#include <gtest/gtest.h>

#include "base/machine_info.h"

namespace kettle {
namespace {

TEST(Format, Bytes) {
    struct Case {
        int64_t count;
        const char* expected;
    };
    for (const auto& c : {
             Case{0, "0 MB"},
             Case{536'870'912, "512 MB"},
             Case{786'432, "1 MB"},           // 0.75 MB rounds up
             Case{524'288, "0 MB"},           // exactly 0.5 MB goes to the even neighbour
             Case{1'572'864, "2 MB"},         // exactly 1.5 MB: the even neighbour is 2
             Case{1'073'741'823, "1024 MB"},  // just below 1 GiB still reads in MB
             Case{1'073'741'824, "1.0 GB"},
             Case{1'610'612'736, "1.5 GB"},
             Case{5'583'457'484, "5.2 GB"},
         }) {
        EXPECT_EQ(Format::bytes(c.count), c.expected) << c.count;
    }
}

// The unit turns to GB at 1024. A whole number of GB loses its decimal, so 5120 reads "5 GB" and
// 2560 "2.5 GB"; 1100 / 1024 = 1.07 rounds to "1.1 GB".
TEST(Format, Megabytes) {
    struct Case {
        int64_t count;
        const char* expected;
    };
    for (const auto& c :
         {Case{900, "900 MB"}, Case{0, "0 MB"}, Case{1023, "1023 MB"}, Case{1024, "1 GB"},
          Case{5120, "5 GB"}, Case{2560, "2.5 GB"}, Case{16384, "16 GB"}, Case{1100, "1.1 GB"}}) {
        EXPECT_EQ(Format::megabytes(c.count), c.expected) << c.count;
    }
}

TEST(MachineInfo, ReadsThisHost) {
    const auto info = MachineInfo::read();
    EXPECT_GT(info.memoryBytes, 0);
    EXPECT_GE(info.performanceCores, 1);
    EXPECT_GE(info.efficiencyCores, 0);
    EXPECT_GE(info.memoryAvailablePercent, 0);
    EXPECT_LE(info.memoryAvailablePercent, 100);
    EXPECT_GE(info.swapUsedBytes, 0);
}

}  // namespace
}  // namespace kettle
