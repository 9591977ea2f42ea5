#include "base/time_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace kettle {

std::string iso8601(TimePoint time) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const std::time_t raw = Clock::to_time_t(TimePoint(seconds));
    std::tm utc{};
    gmtime_r(&raw, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::optional<TimePoint> parseISO8601(std::string_view text) {
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    auto number = [&](size_t at, size_t length) -> std::optional<int> {
        int value = 0;
        for (size_t i = at; i < at + length; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    const auto seconds = std::chrono::sys_seconds(std::chrono::sys_days(date)).time_since_epoch() +
                         std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                         std::chrono::seconds(*second);
    // Only dates within half the clock's range: then the difference of any two of them (an age,
    // now minus a file's date) fits the clock too. Where the clock counts nanoseconds that is
    // about 1824 to 2116; a date outside is no date the system wrote.
    const auto limit =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() / 2;
    if (seconds.count() > limit || seconds.count() < -limit) return std::nullopt;
    return TimePoint(std::chrono::duration_cast<Clock::duration>(seconds));
}

double secondsSince1970(TimePoint time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

TimePoint fromSecondsSince1970(double seconds) {
    // A number from a file may be any size: it is held to the range parseISO8601 accepts, so
    // converting it cannot overflow the clock.
    const double limit = static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() / 2);
    const double held = std::isnan(seconds) ? 0.0 : std::clamp(seconds, -limit, limit);
    return TimePoint(
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(held)));
}

}  // namespace kettle
