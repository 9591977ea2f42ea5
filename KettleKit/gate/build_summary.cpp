#include "gate/build_summary.h"

#include <nlohmann/json.hpp>

#include "gate/build_slots.h"
#include "gate/effective_build_limits.h"
#include "settings/config.h"
#include "settings/paths.h"

namespace kettle::BuildGate {

namespace {

std::string number(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return "0";
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return "0";
    if (found->is_number_float()) return found->dump();
    return found->is_number_unsigned() ? std::to_string(found->get<uint64_t>())
                                       : std::to_string(found->get<int64_t>());
}

std::string text(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return "";
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

nlohmann::json summary(const Limits& limits) {
    const auto counts = status(limits.slots);
    auto list = nlohmann::json::array();
    for (const auto& build : runningBuilds(limits.slots)) {
        list.push_back({{"pid", build.pid}, {"command", build.command}});
    }
    return {{"slots", limits.slots},
            {"jobs_per_build", limits.jobs},
            {"running", counts.running},
            {"waiting", counts.waiting},
            {"builds", std::move(list)}};
}

nlohmann::json builds() {
    return summary(effectiveBuildLimits(Config::load(Paths::config())));
}

std::string summaryText(const nlohmann::json& summary) {
    std::string out = number(summary, "running") + " of " + number(summary, "slots") +
                      " build slots busy \u00b7 " + number(summary, "waiting") + " queued \u00b7 " +
                      number(summary, "jobs_per_build") + " compile tasks per build\n";
    const auto found = summary.is_object() ? summary.find("builds") : summary.end();
    if (found == summary.end() || !found->is_array()) return out;
    for (const auto& build : *found) {
        out += "  pid " + number(build, "pid") + "  " + text(build, "command") + "\n";
    }
    return out;
}

}  // namespace kettle::BuildGate
