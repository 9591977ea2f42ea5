/*
 * Turns the simulators' picture into JSON and back. Writing leaves out an unknown free-memory
 * figure and an empty warm map; reading takes either one as missing or null, while the other three
 * keys must be present.
 */
#include "queue/queue_snapshot.h"

#include <nlohmann/json.hpp>

namespace kettle {

void to_json(nlohmann::json& json, const QueueSnapshot& snapshot) {
    json = {{"states", snapshot.states},
            {"booted", snapshot.booted},
            {"cli_leases", snapshot.cliLeases}};
    if (snapshot.freePct) json["free_pct"] = *snapshot.freePct;
    if (!snapshot.warm.empty()) json["warm"] = snapshot.warm;
}

void from_json(const nlohmann::json& json, QueueSnapshot& snapshot) {
    snapshot.states = json.at("states").get<std::map<std::string, std::string>>();
    snapshot.booted = json.at("booted").get<int64_t>();
    snapshot.cliLeases = json.at("cli_leases").get<std::map<std::string, std::string>>();
    // Cleared first because the target may be reused: a body without the key would otherwise leave
    // the old figure standing.
    snapshot.freePct.reset();
    if (auto found = json.find("free_pct"); found != json.end() && !found->is_null()) {
        snapshot.freePct = found->get<int64_t>();
    }
    snapshot.warm.clear();
    if (auto found = json.find("warm"); found != json.end() && !found->is_null()) {
        snapshot.warm = found->get<std::map<std::string, std::string>>();
    }
}

}  // namespace kettle
