/*
 * Reads and writes the `warm` settings of a pool file. Reading is all or nothing: one bad member
 * rejects the whole object, while a missing member keeps its default.
 */
#include "queue/pool_warm.h"

#include <nlohmann/json.hpp>

namespace kettle {

nlohmann::json toJSON(const PoolWarm& warm) {
    return {{"handOn", warm.handOn}, {"parked", warm.parked}};
}

std::optional<PoolWarm> poolWarmIn(const nlohmann::json& poolFile) {
    if (!poolFile.is_object()) return std::nullopt;
    const auto member = poolFile.find("warm");
    if (member == poolFile.end() || !member->is_object()) return std::nullopt;
    PoolWarm warm;
    if (const auto handOn = member->find("handOn"); handOn != member->end()) {
        if (!handOn->is_boolean()) return std::nullopt;
        warm.handOn = handOn->get<bool>();
    }
    if (const auto parked = member->find("parked"); parked != member->end()) {
        if (!parked->is_number_integer()) return std::nullopt;
        // Unsigned values are compared as unsigned, since converting a huge one to int64_t first
        // could make it look negative. A `parked` of 32 passes and 33 gives nothing.
        if (parked->is_number_unsigned()
                ? parked->get<uint64_t>() > PoolWarm::maxParked
                : parked->get<int64_t>() < 0 || parked->get<int64_t>() > PoolWarm::maxParked) {
            return std::nullopt;
        }
        warm.parked = parked->get<int64_t>();
    }
    return warm;
}

}  // namespace kettle
