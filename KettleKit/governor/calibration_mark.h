#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/time_format.h"

namespace kettle {

/// The mark a running calibration leaves in the support directory (calibrating.json) so that the
/// daemon leaves its simulator alone: no slimming, no priorities, no shutdown. The calibration
/// renews it as it goes and removes it when it ends; a calibration that was killed leaves a mark
/// that lapses by itself, so a simulator is never left alone for long by mistake.
struct CalibrationMark {
    static constexpr const char* fileName = "calibrating.json";
    /// Beside the mark: locked by the running calibration for as long as its process lives.
    static constexpr const char* lockFileName = "calibrating.lock";
    /// A mark holds this long after it was written. The calibration renews it before every step,
    /// and no step runs longer: a reboot's three simctl commands take at most 17 minutes, the
    /// wait for a boot to settle 15.
    static constexpr std::chrono::minutes lease{20};
    /// Room for the clock being set back a little between a write and a read.
    static constexpr std::chrono::minutes clockSlack{1};
    /// A mark is a few dozen bytes; anything longer was not written by Kettle.
    static constexpr size_t maxBytes = 4096;

    std::string udid;
    TimePoint until;

    /// <support directory>/calibrating.json.
    static std::filesystem::path url();
    static std::filesystem::path in(const std::filesystem::path& supportDir);

    /// The mark in force at `now`. Nothing when the file is missing, is not a regular file, is a
    /// link, is too long or cannot be decoded, when the mark has lapsed, or when it lapses later
    /// than a calibration could have asked for.
    static std::optional<CalibrationMark> load(const std::filesystem::path& file, TimePoint now);
    /// Creates the directory when missing and replaces `file` atomically.
    std::error_code save(const std::filesystem::path& file) const;
    /// Removes `file` (a link there is removed, not followed); a missing file is no error.
    static void remove(const std::filesystem::path& file);

    bool operator==(const CalibrationMark&) const = default;
};

}  // namespace kettle
