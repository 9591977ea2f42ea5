#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "gate/gate_occupancy.h"

namespace kettle::BuildGate {

/// What a waiting build waits for: "behind 2 builds: xcodebuild in ~/src/app (3m12s), swift in
/// ~/src/pkg (40s); 1 build waits ahead of you", without the "behind" part when no holder is
/// seen.
std::string waitDetail(const Occupancy& occupancy, int32_t pid, int64_t nowMicros,
                       const std::filesystem::path& home);

/// The line after the "queued" one: "kettle: waiting for a build slot " and the detail.
std::string queuedDetailLine(const Occupancy& occupancy, int32_t pid, int64_t nowMicros,
                             const std::filesystem::path& home);

/// The line after the time-out message: "kettle: the build slots are held by " and each holder
/// with how long it has run; empty when no holder is seen.
std::string timeoutHoldersLine(const Occupancy& occupancy, int64_t nowMicros,
                               const std::filesystem::path& home);

/// The phase a waiting build's progress lines name.
inline constexpr const char* waitingPhase = "kettle: waiting for a build slot";

}  // namespace kettle::BuildGate
