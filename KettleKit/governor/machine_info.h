#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <utility>

namespace kettle {

/// How big and how busy the host is, read afresh on each governor pass.
struct MachineInfo {
    int32_t performanceCores = 8;
    int32_t efficiencyCores = 0;
    int64_t memoryBytes = 0;
    int32_t memoryAvailablePercent = 100;
    int64_t swapUsedBytes = 0;

    /// Reads the host; a fact the kernel does not give keeps the default above. Never fails.
    static MachineInfo read();

    /// (slots, jobs) for the build gate: 1 slot below 8 performance cores, else 2; each slot's
    /// share of the performance cores as jobs, at least 2.
    std::pair<int64_t, int64_t> recommendedBuildLimits() const;

    /// 2 below 16 GiB of memory, else one simulator per 8 GiB, at most 8.
    int64_t recommendedMaxSimulators() const;

    bool operator==(const MachineInfo&) const = default;
};

void to_json(nlohmann::json& json, const MachineInfo& info);
/// All five keys are required (throws JSONDecode::Failure otherwise).
void from_json(const nlohmann::json& json, MachineInfo& info);

}  // namespace kettle
