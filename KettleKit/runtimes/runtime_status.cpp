/*
 * Writes the status report as JSON, with three keys that are present even when empty or zero and
 * two added only when their runtime is known.
 */
#include "runtimes/runtime_status.h"

#include <nlohmann/json.hpp>

namespace kettle {

void to_json(nlohmann::json& json, const RuntimeStatus& status) {
    json = {{"hostAffected", status.hostAffected},
            {"installed", status.installed},
            {"affectedSimulators", status.affectedSimulators}};
    if (status.newestInstalled26) json["newestInstalled26"] = *status.newestInstalled26;
    if (status.latest26) json["latest26"] = *status.latest26;
}

}  // namespace kettle
