#pragma once
#include <cstdint>
#include <optional>

namespace kettle::platform {

/// Host facts, each read afresh from the kernel; nothing when the kernel does not answer.

/// Physical cores of one performance level: 0 is the fastest kind of core, 1 the next kind down.
/// A level the CPU does not have gives nothing.
std::optional<int32_t> perfLevelPhysicalCores(int level);

/// All enabled physical cores, whatever their kind.
std::optional<int32_t> physicalCores();

std::optional<int64_t> physicalMemoryBytes();

/// The share of memory the kernel counts as available, 0…100.
std::optional<int32_t> memoryAvailablePercent();

std::optional<int64_t> swapUsedBytes();

}  // namespace kettle::platform
