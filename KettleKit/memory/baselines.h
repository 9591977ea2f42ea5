#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "memory/baseline_sample.h"

namespace kettle {

/// Measured stock and slim memory of simulators per runtime and device type: baselines.json in
/// the support directory. The saving that slimming brings is estimated against these.
struct Baselines {
    /// Samples are taken no earlier than this after a boot.
    static constexpr std::chrono::seconds sampleAfterBoot{90};
    /// Samples kept per (runtime, device type, profile); older ones make room for new ones.
    static constexpr size_t samplesPerCombination = 12;

    std::vector<BaselineSample> samples;  ///< in the order they were added

    static std::filesystem::path url();
    /// The samples of `file` that decode, skipping the others; none when it is missing. Nothing
    /// when it exists but cannot be read whole (unreadable, too long, a link or no regular file)
    /// or is not an object whose "samples" is an array: such a file is never to be written over.
    static std::optional<Baselines> read(const std::filesystem::path& file = url());
    /// The samples of `read`, or none when the file cannot be read.
    static Baselines load(const std::filesystem::path& file = url());
    /// Makes sure the support directory exists, then replaces `file` atomically.
    std::error_code save(const std::filesystem::path& file = url()) const;

    /// Reads `file`, adds `samples` and saves it, all under a lock beside it, so that the daemon
    /// and `kettled calibrate` never drop each other's samples. Nothing when the file exists but
    /// cannot be read (it is left as it is); otherwise the baselines as saved, with `saveError`
    /// set when the save failed.
    static std::optional<Baselines> addTo(const std::filesystem::path& file,
                                          const std::vector<BaselineSample>& samples,
                                          std::error_code& saveError);

    /// Appends, then drops the earliest samples of the same combination beyond 12.
    void add(BaselineSample sample);

    /// "" for no labels; otherwise the 64-bit FNV-1a hash of the sorted labels joined by line
    /// feeds, in lower-case hexadecimal without leading zeros. Independent of label order.
    static std::string profileHash(std::vector<std::string> labels);

    /// The median bytes of the combination (the upper middle one for an even count); without
    /// samples of that device type, the median over every device type of the runtime.
    std::optional<int64_t> median(const std::string& runtime, const std::string& deviceType,
                                  const std::string& profile) const;
    std::optional<int64_t> stockBytes(const std::string& runtime,
                                      const std::string& deviceType) const;

    /// Stock median less the slim median (or `currentBytes` without one), never below 0;
    /// nothing for the stock profile or without a stock median.
    std::optional<int64_t> estimatedSaving(const std::string& runtime,
                                           const std::string& deviceType,
                                           const std::string& profile, int64_t currentBytes) const;

    bool operator==(const Baselines&) const = default;
};

}  // namespace kettle
