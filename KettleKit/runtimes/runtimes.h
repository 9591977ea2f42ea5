#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtimes/downloadable_runtime.h"
#include "runtimes/installed_runtime.h"

/// The installed iOS runtimes (from simctl) and the iOS runtimes Apple offers for download
/// (from Apple's index of downloadable simulator runtimes). Nothing here fails: a failing
/// simctl or an unreachable or malformed index gives an empty list or nothing.
namespace kettle::Runtimes {

/// How long fetching the index may take in all: an index that never answers must not hang
/// `kettled runtimes status`.
inline constexpr double kIndexTimeout = 30;

/// The largest index accepted (Apple's is a few hundred kilobytes).
inline constexpr size_t kIndexMaxBytes = 32 * 1024 * 1024;

/// The built-in address of the index, used unless KETTLE_RUNTIME_INDEX_URL is set.
inline constexpr std::string_view kDefaultCatalogueURL =
    "https://devimages-cdn.apple.com/downloads/xcode/simulators/index2.dvtdownloadableindex";

/// The index address: KETTLE_RUNTIME_INDEX_URL when set and not empty, else the default.
std::string catalogueURL();

/// `simctl list runtimes -j` read with `parseInstalled`, whatever simctl's exit status.
std::vector<InstalledRuntime> installed();

/// The available iOS runtimes of a `simctl list runtimes -j` answer, in its order (an entry
/// without a platform counts as iOS); empty when the answer does not decode, including any
/// entry missing identifier, name, version or buildversion.
std::vector<InstalledRuntime> parseInstalled(std::string_view data);

/// The newest release (no beta, no Release Candidate) of iOS `major` in an index (an XML or
/// binary property list). Of a universal and an arm64-only download of one build only the
/// arm64-only one counts. Nothing when the index is malformed or offers none.
std::optional<DownloadableRuntime> latestRelease(int major, std::string_view data);

/// `latestRelease` of the index fetched from `catalogueURL()`, with a bounded time-out; nothing
/// when the fetch fails.
std::optional<DownloadableRuntime> fetchLatestRelease(int major);

}  // namespace kettle::Runtimes

namespace kettle {

/// The installed runtime of version "26" or "26.x" with the newest version (digit runs compared
/// as numbers); the earlier one on equal versions; nothing when there is none.
std::optional<InstalledRuntime> newest26(const std::vector<InstalledRuntime>& installed);

}  // namespace kettle
