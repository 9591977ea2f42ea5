#include "governor/format.h"

#include <gtest/gtest.h>

#include "governor/machine_info.h"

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

TEST(MachineInfo, RecommendedMaxSimulators) {
    constexpr int64_t gib = 1'073'741'824;
    struct Case {
        int64_t memoryBytes;
        int64_t expected;
    };
    for (const auto& c :
         {Case{8 * gib, 2}, Case{16 * gib - gib / 10, 2}, Case{16 * gib, 2}, Case{24 * gib, 3},
          Case{32 * gib, 4}, Case{64 * gib, 8}, Case{128 * gib, 8}, Case{0, 2}}) {
        MachineInfo info;
        info.memoryBytes = c.memoryBytes;
        EXPECT_EQ(info.recommendedMaxSimulators(), c.expected) << c.memoryBytes;
    }
}

TEST(MachineInfo, RecommendedBuildLimits) {
    struct Case {
        int32_t performanceCores;
        std::pair<int64_t, int64_t> expected;
    };
    for (const auto& c : {Case{10, {2, 5}}, Case{4, {1, 4}}, Case{1, {1, 2}}, Case{8, {2, 4}},
                          Case{7, {1, 7}}, Case{0, {1, 2}}}) {
        MachineInfo info;
        info.performanceCores = c.performanceCores;
        EXPECT_EQ(info.recommendedBuildLimits(), c.expected) << c.performanceCores;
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
