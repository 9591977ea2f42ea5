#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/failure_text.h"
#include "base/process_identity.h"
#include "base/progress_heartbeat.h"
#include "base/progress_reporter.h"
#include "base/text.h"
#include "base/user_error.h"
#include "command_arguments.h"
#include "command_table.h"
#include "commands.h"
#include "mcp/mcp_queue_backend.h"
#include "mcp/queue_verbs.h"
#include "queue/agent_queue.h"
#include "sim/queue_home.h"
#include "usage.h"

namespace kettle::cli {

namespace {

using MCPServer::ArgumentType;
using MCPServer::QueueVerb;
using MCPServer::ShellForm;
using MCPServer::VerbArgument;
using nlohmann::json;

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

int errorOutput(const std::string& description) {
    print("{\"status\": \"error\", \"error\": " +
          json(description).dump(-1, ' ', false, json::error_handler_t::replace) + "}\n");
    return 1;
}

/// An option's value: usage when a required one is missing, one line when a number is no
/// number (unless the verb reads that as absent) or out of what the verb takes.
json optionValue(const VerbArgument& argument, const CommandArguments& arguments) {
    if (argument.type == ArgumentType::devices) {
        return arguments.list(argument.option, argument.fallback);
    }
    const auto value = arguments.value(argument.option);
    if (!value) {
        if (argument.required) usage();
        return MCPServer::fallbackValue(argument);
    }
    if (argument.type != ArgumentType::number) return *value;
    const auto number = parseDecimalNumber(*value);
    if (!number) {
        if (argument.unreadableIsAbsent) return MCPServer::fallbackValue(argument);
        const auto name = argument.shellName.empty() ? argument.name : argument.shellName;
        refuseArguments(std::string(name) + " must be a number");
    }
    if (argument.checkShellNumber) {
        if (const auto refusal = argument.checkShellNumber(*number)) refuseArguments(*refusal);
    }
    return *number;
}

json shellValue(const VerbArgument& argument, const CommandArguments& arguments) {
    switch (argument.shell) {
        case ShellForm::none:
            return MCPServer::fallbackValue(argument);
        case ShellForm::operand: {
            const auto operand = arguments.positional(0);
            if (!operand) usage();
            return *operand;
        }
        case ShellForm::option:
            return optionValue(argument, arguments);
        case ShellForm::flag:
            return arguments.flag(argument.option);
        case ShellForm::clearingFlag:
            return !arguments.flag(argument.option);
    }
    usage();
}

/// The verb's arguments from the words, typed as a tool call's, read and checked before the
/// queue's store is opened, so that words it cannot use create nothing.
json shellArguments(const QueueVerb& verb, const CommandArguments& arguments) {
    if (verb.refusesUnknownOptions) refuseUnknownOptions(arguments.words(), arguments.options());
    json typed = json::object();
    for (const auto& argument : verb.arguments) {
        typed[std::string(argument.name)] = shellValue(argument, arguments);
    }
    return typed;
}

/// Runs the verb; a wait on a terminal names what it waits for while it lasts.
json run(const QueueVerb& verb, MCPServer::ToolBackend& backend, const json& arguments) {
    if (verb.shellWord != "wait") return verb.run(backend, arguments);
    ProgressReporter progress(isTerminal(STDOUT_FILENO),
                              [](std::string_view line) { print(std::string(line) + "\n"); });
    progress.set("waiting for a simulator",
                 "request " + arguments.at("request_id").get<std::string>());
    const ProgressHeartbeat heartbeat(progress);
    return verb.run(backend, arguments);
}

}  // namespace

int simCommand(const Invocation& invocation) {
    const auto words = invocation.rest();
    if (words.empty()) usage();
    const auto* verb = MCPServer::verbOfShellWord(words.front());
    if (verb == nullptr) usage();
    const CommandArguments arguments({words.begin() + 1, words.end()},
                                     subcommandOptions("sim", words.front()));
    const auto typed = shellArguments(*verb, arguments);
    try {
        // The agent that ran this command, through a shell or not, holds what it is granted.
        auto backend = MCPServer::makeQueueBackend(AgentQueue::configured(
            ProcessAncestry::nearestNonShellAncestor(ProcessAncestry::ownPid())));
        const auto map = run(*verb, *backend, typed);
        print(map.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
        return 0;
    } catch (const UserError& error) {
        return errorOutput(error.description);
    } catch (const std::exception& error) {
        return errorOutput(failureText(error, queueHome()));
    }
}

}  // namespace kettle::cli
