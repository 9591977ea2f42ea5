#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "commands.h"
#include "queue/agent_queue.h"
#include "queue/failure_text.h"
#include "queue/queue_home.h"
#include "queue/queue_values.h"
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

std::vector<std::string> splitAtCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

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

/// Runs the subcommand; usage() for anything it cannot read.
nlohmann::json run(AgentQueue& queue, const SimArguments& arguments) {
    const auto& word = arguments.subcommand();
    const bool boot = !arguments.flag("--no-boot");
    if (word == "request") {
        const auto agent = arguments.value("--agent");
        const auto minutes = arguments.number("--minutes");
        if (!agent || !minutes) usage();
        return queue.request(*agent, *minutes,
                             splitAtCommas(arguments.value("--device").value_or("iphone")),
                             arguments.value("--purpose").value_or(""), boot);
    }
    const auto id = arguments.id();
    if (word == "wait" && id) {
        return queue.wait(*id, arguments.number("--max-wait").value_or(45), boot);
    }
    if (word == "check" && id) return queue.check(*id, true, boot);
    if (word == "cancel" && id) return queue.cancel(*id);
    if (word == "status" && id) return queue.status(*id);
    if (word == "extend" && id) {
        const auto minutes = arguments.number("--minutes");
        if (!minutes) usage();
        return queue.extend(*id, *minutes);
    }
    if (word == "release" && id) return queue.release(*id, arguments.flag("--keep-apps"));
    usage();
}

}  // namespace

int simCommand(const Invocation& invocation) {
    const SimArguments arguments{invocation.rest()};
    try {
        auto queue = AgentQueue::configured();
        if (arguments.words.empty()) usage();
        const auto map = run(queue, arguments);
        print(map.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
        return 0;
    } catch (const QueueError& error) {
        return errorOutput(error.description);
    } catch (const std::exception& error) {
        return errorOutput(failureText(error, queueHome()));
    }
}

}  // namespace kettle::cli
