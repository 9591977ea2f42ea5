#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kettle {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

/// ISO 8601 internet date-time in UTC with whole seconds, e.g. "2026-12-15T04:03:49Z".
std::string iso8601(TimePoint time);

/// Reads the form `iso8601` writes; nothing else is accepted, nor a date so far from 1970 that
/// subtracting it from another could overflow the clock.
std::optional<TimePoint> parseISO8601(std::string_view text);

/// Seconds since 1970-01-01 UTC as a real number, the form the queue stores.
double secondsSince1970(TimePoint time);
TimePoint fromSecondsSince1970(double seconds);

}  // namespace kettle
