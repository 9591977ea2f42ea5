#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>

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

    bool operator==(const MachineInfo&) const = default;
};

void to_json(nlohmann::json& json, const MachineInfo& info);
/// All five keys are required (throws JSONDecode::Failure otherwise).
void from_json(const nlohmann::json& json, MachineInfo& info);

}  // namespace kettle
