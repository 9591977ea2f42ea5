#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/failure_text.h"
#include "base/progress_heartbeat.h"
#include "base/progress_reporter.h"
#include "base/text.h"
#include "command_arguments.h"
#include "command_table.h"
#include "commands.h"
#include "queue/agent_queue.h"
#include "queue/pool_warm.h"
#include "queue/queue_values.h"
#include "queue/simctl_queue_devices.h"
#include "sim/queue_home.h"
#include "usage.h"

namespace kettle::cli {

namespace {

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

int errorOutput(const std::string& description) {
    print(
        "{\"status\": \"error\", \"error\": " +
        nlohmann::json(description).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
        "}\n");
    return 1;
}

/// One `kettled sim` call, read and checked before the queue's store is opened, so that words it
/// cannot use create nothing.
using SimCall = std::function<nlohmann::json(AgentQueue&)>;

/// A required number: usage when the option is missing, one line when its value is no number.
double requiredNumber(const CommandArguments& arguments, std::string_view option,
                      std::string_view name) {
    const auto text = arguments.value(option);
    if (!text) usage();
    const auto number = parseDecimalNumber(*text);
    if (!number) refuseArguments(std::string(name) + " must be a number");
    return *number;
}

SimCall requestCall(const CommandArguments& arguments, bool boot) {
    refuseUnknownOptions(arguments.words(), subcommandOptions("sim", "request"));
    const auto agent = arguments.value("--agent");
    if (!agent) usage();
    const double minutes = requiredNumber(arguments, "--minutes", "minutes");
    auto devices = arguments.list("--device", "iphone");
    auto purpose = arguments.value("--purpose").value_or("");
    return
        [=](AgentQueue& queue) { return queue.request(*agent, minutes, devices, purpose, boot); };
}

/// `--warm N` and `--hand-on`: what the pool keeps booted between turns; nothing without
/// either, a pool that shuts every simulator down after its turn.
std::optional<PoolWarm> warmOption(const CommandArguments& arguments) {
    const bool handOn = arguments.flag("--hand-on");
    if (!arguments.value("--warm") && !handOn) return std::nullopt;
    PoolWarm warm{.handOn = handOn, .parked = 0};
    if (arguments.value("--warm")) {
        const double number = requiredNumber(arguments, "--warm", "warm");
        if (!(number >= 0 && number <= PoolWarm::maxParked && std::trunc(number) == number)) {
            refuseArguments("warm must be a whole number from 0 to " +
                            std::to_string(PoolWarm::maxParked));
        }
        warm.parked = static_cast<int64_t>(number);
    }
    return warm;
}

SimCall initPoolCall(const CommandArguments& arguments) {
    refuseUnknownOptions(arguments.words(), subcommandOptions("sim", "init-pool"));
    const auto spec = arguments.positional(0);
    if (!spec) usage();
    std::optional<int64_t> cap;
    if (arguments.value("--cap")) {
        const double number = requiredNumber(arguments, "--cap", "cap");
        if (!(number >= 0 && number <= 1000 && std::trunc(number) == number)) {
            refuseArguments("cap must be a whole number from 0 to 1000");
        }
        cap = static_cast<int64_t>(number);
    }
    const auto warm = warmOption(arguments);
    return [=](AgentQueue& queue) {
        const auto pool = SimctlQueueDevices(AgentQueue::home())
                              .initPool(*spec, cap.value_or(queue.scheduler().limits().cap), warm);
        return nlohmann::json{{"status", "ok"}, {"pool", pool}};
    };
}

/// The call the words ask for; usage() for anything it cannot read.
SimCall readCall(const std::vector<std::string>& words) {
    if (words.empty()) usage();
    const auto& word = words.front();
    const CommandArguments arguments({words.begin() + 1, words.end()},
                                     subcommandOptions("sim", word));
    const bool boot = !arguments.flag("--no-boot");
    if (word == "request") return requestCall(arguments, boot);
    if (word == "init-pool") return initPoolCall(arguments);
    const auto id = arguments.positional(0);
    if (!id) usage();
    if (word == "wait") {
        const double maxWait = arguments.number("--max-wait").value_or(45);
        return [=](AgentQueue& queue) {
            ProgressReporter progress(isTerminal(STDOUT_FILENO), [](std::string_view line) {
                print(std::string(line) + "\n");
            });
            progress.set("waiting for a simulator", "request " + *id);
            const ProgressHeartbeat heartbeat(progress);
            return queue.wait(*id, maxWait, boot);
        };
    }
    if (word == "check") return [=](AgentQueue& queue) { return queue.check(*id, true, boot); };
    if (word == "cancel") {
        refuseUnknownOptions(arguments.words(), subcommandOptions("sim", "cancel"));
        return [=](AgentQueue& queue) { return queue.cancel(*id); };
    }
    if (word == "status") return [=](AgentQueue& queue) { return queue.status(*id); };
    if (word == "extend") {
        refuseUnknownOptions(arguments.words(), subcommandOptions("sim", "extend"));
        const double minutes = requiredNumber(arguments, "--minutes", "minutes");
        return [=](AgentQueue& queue) { return queue.extend(*id, minutes); };
    }
    if (word == "release") {
        refuseUnknownOptions(arguments.words(), subcommandOptions("sim", "release"));
        const bool keepApps = arguments.flag("--keep-apps");
        return [=](AgentQueue& queue) { return queue.release(*id, keepApps); };
    }
    usage();
}

}  // namespace

int simCommand(const Invocation& invocation) {
    const auto call = readCall(invocation.rest());
    try {
        auto queue = AgentQueue::configured();
        const auto map = call(queue);
        print(map.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
        return 0;
    } catch (const UserError& error) {
        return errorOutput(error.description);
    } catch (const std::exception& error) {
        return errorOutput(failureText(error, queueHome()));
    }
}

}  // namespace kettle::cli
