/*
 * Gathers the host's core counts and memory state into a MachineInfo, and converts that record to
 * and from JSON. The two conversions must keep the same key names, or a written record can no
 * longer be read back.
 */
#include "base/machine_info.h"

#include <nlohmann/json.hpp>

#include "base/json_decode.h"
#include "platform/host_info.h"

namespace kettle {

MachineInfo MachineInfo::read() {
    MachineInfo info;
    // Without a count for level 0, all physical cores count as performance cores: a host that
    // reports only 10 cores gets 10 and 0.
    if (auto cores = platform::perfLevelPhysicalCores(0))
        info.performanceCores = *cores;
    else if (auto all = platform::physicalCores())
        info.performanceCores = *all;
    if (auto cores = platform::perfLevelPhysicalCores(1)) info.efficiencyCores = *cores;
    if (auto bytes = platform::physicalMemoryBytes()) info.memoryBytes = *bytes;
    if (auto percent = platform::memoryAvailablePercent()) info.memoryAvailablePercent = *percent;
    if (auto swap = platform::swapUsedBytes()) info.swapUsedBytes = *swap;
    return info;
}

void to_json(nlohmann::json& json, const MachineInfo& info) {
    json = {{"performanceCores", info.performanceCores},
            {"efficiencyCores", info.efficiencyCores},
            {"memoryBytes", info.memoryBytes},
            {"memoryAvailablePercent", info.memoryAvailablePercent},
            {"swapUsedBytes", info.swapUsedBytes}};
}

void from_json(const nlohmann::json& json, MachineInfo& info) {
    using namespace JSONDecode;
    // Fields are assigned one by one, so a failure at a later key leaves the earlier ones already
    // changed in `info`.
    info.performanceCores = integer<int32_t>(required(json, "performanceCores"));
    info.efficiencyCores = integer<int32_t>(required(json, "efficiencyCores"));
    info.memoryBytes = integer<int64_t>(required(json, "memoryBytes"));
    info.memoryAvailablePercent = integer<int32_t>(required(json, "memoryAvailablePercent"));
    info.swapUsedBytes = integer<int64_t>(required(json, "swapUsedBytes"));
}

}  // namespace kettle
