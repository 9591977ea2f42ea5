/*
 * Checks the small conversions behind the queue's times, numbers, text and request ids.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "queue/queue_values.h"

namespace kettle {
namespace {

TEST(QueueValues, SecondsTimesAndNumbers) {
    EXPECT_EQ(QueueValues::wholeSeconds(59.9), 59);
    // Fractions are cut toward zero, and a value too large for the type stops at its limit.
    EXPECT_EQ(QueueValues::wholeSeconds(-30.7), -30);
    EXPECT_EQ(QueueValues::wholeSeconds(std::nan("")), 0);
    EXPECT_EQ(QueueValues::wholeSeconds(1e300), INT64_MAX);
    EXPECT_EQ(QueueValues::iso(1750000000.9), "2025-06-15T15:06:40Z");
    EXPECT_EQ(QueueValues::iso(std::nullopt), "");
    EXPECT_EQ(QueueValues::iso(1e300), "");
    EXPECT_EQ(QueueValues::number(30.0).dump(), "30");
    EXPECT_EQ(QueueValues::number(2.5).dump(), "2.5");
    // Counts characters, not bytes: the accented letter takes two bytes, so two characters give
    // three bytes.
    EXPECT_EQ(QueueValues::prefix("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(QueueValues::prefix("ab", 5), "ab");
    const auto id = QueueValues::newRequestID();
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << id;
    EXPECT_NE(QueueValues::newRequestID(), id);
}

}  // namespace
}  // namespace kettle
