#pragma once
#include <optional>
#include <string_view>

/// The known host issue: on macOS 27.2 every process of an iOS 27 (or later) simulator gets
/// its own copy of the system libraries' data, so those simulators need about three times the
/// memory. Its texts are shown by the menu bar app as they stand.
namespace kettle::KnownIssue {

inline constexpr std::string_view title = "iOS 27 simulators use far more memory on this Mac";

inline constexpr std::string_view reason =
    "macOS 27.2 has a bug that gives every process in an iOS 27 simulator its own copy of the "
    "system libraries\u2019 data, 50 to 90 MB each, instead of one shared copy. A slimmed iOS "
    "27.2 iPhone needs about 2.4 GB where the same iPhone on iOS 26.5 needs about 0.85 GB. Apple "
    "is tracking it as FB25870208; no macOS update fixes it yet.";

/// Where the issue is discussed.
inline constexpr std::string_view reference = "https://developer.apple.com/forums/tags/simulator";

/// The first run of digits in `text` as a number ("iOS 27.2" → 27, "…iOS-26-5" → 26); nothing
/// when the text has no digits or the run does not fit an int.
std::optional<int> majorVersion(std::string_view text);

/// Whether a runtime of this display name is affected: an iOS runtime newer than 26.
bool runtimeAffected(std::string_view name);

/// Whether a macOS of this product version ("27.2.1") is the affected release: 27.2 at any
/// patch level.
bool hostAffected(std::string_view osVersion);

}  // namespace kettle::KnownIssue
