#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <vector>

#include "base/regular_file.h"
#include "memory/history_point.h"
#include "memory/savings_summary.h"

/// The savings history: history.jsonl in the support directory, one compact JSON point per
/// line, appended once a minute by the governor and cut back to eight days.
namespace kettle::SavingsHistory {

inline constexpr std::chrono::seconds retention{691'200};
inline constexpr std::chrono::seconds day{86'400};
inline constexpr std::chrono::seconds week{604'800};

std::filesystem::path url();

/// Adds one line. Errors are ignored: a lost point is not retried.
void append(const HistoryPoint& point, const std::filesystem::path& file = url());

/// The readable points at or after `since`, in file order; empty, malformed and overlong lines
/// are skipped. Of a file longer than `maxBytes` only its last `maxBytes` are read.
std::vector<HistoryPoint> load(TimePoint since, const std::filesystem::path& file = url(),
                               size_t maxBytes = defaultReadLimit);

/// Rewrites the file atomically with only the readable points of the retention window, reading
/// it line by line. A file that cannot be read to its end, or whose points to keep come to more
/// than `maxBytes`, is left as it is.
void prune(TimePoint now, const std::filesystem::path& file = url(),
           size_t maxBytes = defaultReadLimit);

/// Over the points at or after now − window with at least one simulator booted; all zeros when
/// there is none.
SavingsSummary summary(const std::vector<HistoryPoint>& points, std::chrono::seconds window,
                       TimePoint now);

}  // namespace kettle::SavingsHistory
