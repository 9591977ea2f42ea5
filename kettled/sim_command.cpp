#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/progress_heartbeat.h"
#include "base/progress_reporter.h"
#include "base/text.h"
#include "command_table.h"
#include "commands.h"
#include "queue/agent_queue.h"
#include "queue/failure_text.h"
#include "queue/queue_values.h"
#include "queue/simctl_queue_devices.h"
#include "sim/queue_home.h"
#include "usage.h"

namespace kettle::cli {

namespace {

/// `kettled sim …` arguments: the subcommand, an id (the first later word not starting with
/// "--"), options whose value is the word after their first occurrence, and flags.
struct SimArguments {
    std::vector<std::string> words;

    const std::string& subcommand() const { return words.front(); }

    std::optional<std::string> id() const {
        for (size_t index = 1; index < words.size(); ++index) {
            if (!words[index].starts_with("--")) return words[index];
        }
        return std::nullopt;
    }

    std::optional<std::string> value(const std::string& option) const {
        for (size_t index = 0; index < words.size(); ++index) {
            if (words[index] == option) {
                if (index + 1 < words.size()) return words[index + 1];
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<double> number(const std::string& option) const {
        const auto text = value(option);
        return text ? parseDecimalNumber(*text) : std::nullopt;
    }

    bool flag(const std::string& name) const {
        for (const auto& word : words) {
            if (word == name) return true;
        }
        return false;
    }
};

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

/// The words after the subcommand, for the commands that refuse options they do not know.
std::vector<std::string> afterSubcommand(const SimArguments& arguments) {
    return {arguments.words.begin() + 1, arguments.words.end()};
}

/// A required number: usage when the option is missing, one line when its value is no number.
double requiredNumber(const SimArguments& arguments, const std::string& option,
                      std::string_view name) {
    const auto text = arguments.value(option);
    if (!text) usage();
    const auto number = parseDecimalNumber(*text);
    if (!number) refuseArguments(std::string(name) + " must be a number");
    return *number;
}

SimCall requestCall(const SimArguments& arguments, bool boot) {
    refuseUnknownOptions(afterSubcommand(arguments), subcommandOptions("sim", "request"));
    const auto agent = arguments.value("--agent");
    if (!agent) usage();
    const double minutes = requiredNumber(arguments, "--minutes", "minutes");
    auto devices = split(arguments.value("--device").value_or("iphone"), ',');
    auto purpose = arguments.value("--purpose").value_or("");
    return
        [=](AgentQueue& queue) { return queue.request(*agent, minutes, devices, purpose, boot); };
}

SimCall initPoolCall(const SimArguments& arguments) {
    refuseUnknownOptions(afterSubcommand(arguments), subcommandOptions("sim", "init-pool"));
    const auto spec = arguments.id();
    if (!spec) usage();
    std::optional<int64_t> cap;
    if (arguments.value("--cap")) {
        const double number = requiredNumber(arguments, "--cap", "cap");
        if (!(number >= 0 && number <= 1000 && std::trunc(number) == number)) {
            refuseArguments("cap must be a whole number from 0 to 1000");
        }
        cap = static_cast<int64_t>(number);
    }
    return [=](AgentQueue& queue) {
        const auto pool = SimctlQueueDevices(AgentQueue::home())
                              .initPool(*spec, cap.value_or(queue.scheduler().limits().cap));
        return nlohmann::json{{"status", "ok"}, {"pool", pool}};
    };
}

/// The call the words ask for; usage() for anything it cannot read.
SimCall readCall(const SimArguments& arguments) {
    if (arguments.words.empty()) usage();
    const auto& word = arguments.subcommand();
    const bool boot = !arguments.flag("--no-boot");
    if (word == "request") return requestCall(arguments, boot);
    if (word == "init-pool") return initPoolCall(arguments);
    const auto id = arguments.id();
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
        refuseUnknownOptions(afterSubcommand(arguments), subcommandOptions("sim", "cancel"));
        return [=](AgentQueue& queue) { return queue.cancel(*id); };
    }
    if (word == "status") return [=](AgentQueue& queue) { return queue.status(*id); };
    if (word == "extend") {
        refuseUnknownOptions(afterSubcommand(arguments), subcommandOptions("sim", "extend"));
        const double minutes = requiredNumber(arguments, "--minutes", "minutes");
        return [=](AgentQueue& queue) { return queue.extend(*id, minutes); };
    }
    if (word == "release") {
        refuseUnknownOptions(afterSubcommand(arguments), subcommandOptions("sim", "release"));
        const bool keepApps = arguments.flag("--keep-apps");
        return [=](AgentQueue& queue) { return queue.release(*id, keepApps); };
    }
    usage();
}

}  // namespace

int simCommand(const Invocation& invocation) {
    const SimArguments arguments{invocation.rest()};
    const auto call = readCall(arguments);
    try {
        auto queue = AgentQueue::configured();
        const auto map = call(queue);
        print(map.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
        return 0;
    } catch (const QueueError& error) {
        return errorOutput(error.description);
    } catch (const std::exception& error) {
        return errorOutput(failureText(error, queueHome()));
    }
}

}  // namespace kettle::cli
