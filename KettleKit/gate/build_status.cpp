/*
 * Converts Status to and from JSON, more strictly than the library's own get, which would turn 2.5
 * into 2.
 */
#include "gate/build_status.h"

#include <nlohmann/json.hpp>

namespace kettle::BuildGate {

void to_json(nlohmann::json& json, const Status& status) {
    json = nlohmann::json{{"running", status.running}, {"waiting", status.waiting}};
}

void from_json(const nlohmann::json& json, Status& status) {
    auto integer = [&](const char* key) {
        // A missing key makes at() throw too.
        const auto& value = json.at(key);
        if (!value.is_number_integer()) {
            throw nlohmann::json::type_error::create(302, std::string(key) + " is not an integer",
                                                     &json);
        }
        return value.get<int64_t>();
    };
    status.running = integer("running");
    // If this throws, running has already been overwritten.
    status.waiting = integer("waiting");
}

}  // namespace kettle::BuildGate
