/*
 * Writes a downloadable runtime as a JSON object whose four keys are present even when the size is
 * 0.
 */
#include "runtimes/downloadable_runtime.h"

#include <nlohmann/json.hpp>

namespace kettle {

void to_json(nlohmann::json& json, const DownloadableRuntime& runtime) {
    json = {{"name", runtime.name},
            {"version", runtime.version},
            {"build", runtime.build},
            {"bytes", runtime.bytes}};
}

}  // namespace kettle
