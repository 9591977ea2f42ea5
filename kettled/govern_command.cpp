#include <cstdio>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "gate/build_admission.h"
#include "gate/build_summary.h"
#include "gate/effective_build_limits.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "sim/queue_home.h"
#include "usage.h"
#include "wrong_device_guard.h"

namespace kettle::cli {

int governCommand(const Invocation& invocation) {
    const auto tool = BuildGate::toolNamed(invocation.arguments.size() > 1 ? invocation.arguments[1]
                                                                           : std::string());
    if (!tool) usage();
    const std::vector<std::string> args(invocation.arguments.begin() + 2,
                                        invocation.arguments.end());
    if (*tool == BuildGate::Tool::xcodebuild && !BuildGate::gateSwitchedOff()) {
        // Refused before any slot is taken: a build on another agent's simulator would break
        // that agent's run, and waiting for a slot would not make it any safer.
        if (const auto refusal = wrongDeviceRefusal(args, queueHome(), thisBuildsCaller())) {
            std::fwrite(refusal->data(), 1, refusal->size(), stderr);
            return 1;
        }
    }
    const auto limits = effectiveBuildLimits(Config::load(Paths::config()));
    return BuildGate::run(*tool, args, limits);
}

int buildsCommand(const Invocation&) {
    const std::string text = BuildGate::summaryText(BuildGate::builds());
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace kettle::cli
