#include <gtest/gtest.h>

#include "runtimes/runtime_swap.h"

namespace kettle {
namespace {

TEST(RuntimeSwapPercent, FirstNumberBeforeAPercentSign) {
    for (const auto& [line, expected] : std::vector<std::pair<std::string, std::optional<double>>>{
             {"Downloading iOS 26.6 Simulator (23G80): 42.5% (3.7 GB of 8.7 GB)", 42.5},
             {"Downloading tvOS: 17%", 17},
             {"100% done, 3% left", 100},
             {"1.2.5%", 2.5},
             {"12.5%", 12.5},
             {"7.%, then 8%", 8},
             {"Finding content...", std::nullopt},
             {"50 %", std::nullopt},
             {"", std::nullopt},
         }) {
        EXPECT_EQ(RuntimeSwap::percent(line), expected) << line;
    }
    // A run of digits too long for a double is no value, and a later number still counts.
    const std::string digits(100000, '7');
    EXPECT_EQ(RuntimeSwap::percent(std::string(digits).append("%")), std::nullopt);
    EXPECT_EQ(RuntimeSwap::percent(std::string(digits).append(" of 12.5%")), 12.5);
    // The command reports fractions: 42.5% is 0.425.
    EXPECT_EQ(*RuntimeSwap::percent("at 42.5%") / 100, 0.425);
}

}  // namespace
}  // namespace kettle
