/*
 * Checks the strict parsing of decimal text into 64-bit and 32-bit integers and into doubles. The
 * whole text must be a number: stray spaces, hexadecimal and values that do not fit give an empty
 * optional, not a partial or clamped result.
 */
#include "base/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kettle {
namespace {

// The smallest value has a magnitude one greater than the largest, so reading the digits as a
// positive number and negating afterwards would lose it.
TEST(DecimalInteger, AcceptsOnlySignedDigits) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    };
    const Case cases[] = {
        {"12", 12},
        {"+12", 12},
        {"-12", -12},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x10", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDecimalInteger(c.text), c.value);
    }
    EXPECT_EQ(parseDecimalInteger32("2147483648"), std::nullopt);
    EXPECT_EQ(parseDecimalInteger32("-2147483648"), INT32_MIN);
}

// 1e-400 is refused because it is too small for a double and would turn into 0, while 0e-400
// really is zero and is accepted.
TEST(DecimalNumber, ReadsOnlyWholeDecimalNumbers) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"30", 30},
        {"-2.5", -2.5},
        {"+7", 7},
        {".5", 0.5},
        {"1e3", 1000},
        {"thirty", std::nullopt},
        {"", std::nullopt},
        {"30 ", std::nullopt},
        {" 30", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"0x10", std::nullopt},
        {"+-3", std::nullopt},
        {"1e999", std::nullopt},
        {"1e-400", std::nullopt},
        {"0e-400", 0},
        {"5.", 5},
        {".", std::nullopt},
        {"1e", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseDecimalNumber(text), expected) << text;
}

// Length alone is no reason to refuse: 30,000 leading zeros before 30 still give 30. The middle
// text is 1e-30001, too small for a double.
TEST(DecimalNumber, AVeryLongNumberIsReadWithoutRecursion) {
    const std::string zeros(30'000, '0');
    EXPECT_EQ(parseDecimalNumber(std::string(30'000, '7')), std::nullopt);  // too large
    EXPECT_EQ(parseDecimalNumber(std::string("0.").append(zeros).append("1")), std::nullopt);
    EXPECT_EQ(parseDecimalNumber(std::string(zeros).append("30")), 30);
}

}  // namespace
}  // namespace kettle
