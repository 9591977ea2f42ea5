#include <array>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "commands.h"
#include "queue/failure_text.h"
#include "settings/paths.h"
#include "usage.h"

namespace kettle::cli {

namespace {

enum class Check { none, udid, buildTool };

struct CommandEntry {
    std::string_view word;
    Check check;
    int (*run)(const Invocation&);
};

constexpr std::array<CommandEntry, 17> commandTable{{
    {"run", Check::none, runCommand},
    {"once", Check::none, onceCommand},
    {"status", Check::none, statusCommand},
    {"slim", Check::udid, slimCommand},
    {"unslim", Check::udid, unslimCommand},
    {"calibrate", Check::udid, calibrateCommand},
    {"categories", Check::none, categoriesCommand},
    {"install", Check::none, installCommand},
    {"govern", Check::buildTool, governCommand},
    {"mcp", Check::none, mcpCommand},
    {"builds", Check::none, buildsCommand},
    {"queue", Check::none, queueCommand},
    {"take-over-queue", Check::none, takeOverQueueCommand},
    {"sim", Check::none, simCommand},
    {"integrate", Check::none, integrateCommand},
    {"runtimes", Check::none, runtimesCommand},
    {"uninstall", Check::none, uninstallCommand},
}};

bool passes(Check check, const std::vector<std::string>& arguments) {
    switch (check) {
        case Check::none:
            return true;
        case Check::udid:
            return arguments.size() >= 2;
        case Check::buildTool:
            return arguments.size() >= 2 &&
                   (arguments[1] == "xcodebuild" || arguments[1] == "swift");
    }
    return false;
}

/// Prints "<command>: <what went wrong, in Kettle's words>" and gives exit code 1.
int reportFailure(std::string_view word, const std::exception& failure) {
    std::string line(word);
    line += ": ";
    line += failureText(failure, Paths::supportDir());
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 1;
}

}  // namespace

int dispatch(const Invocation& invocation) {
    if (invocation.arguments.empty()) return printUsage();
    for (const auto& entry : commandTable) {
        if (entry.word != invocation.arguments.front()) continue;
        if (!passes(entry.check, invocation.arguments)) return printUsage();
        try {
            return entry.run(invocation);
        } catch (const UsageRequested&) {
            return printUsage();
        } catch (const std::exception& failure) {
            // The last line of defence: a library's own text never reaches the user.
            return reportFailure(entry.word, failure);
        }
    }
    return printUsage();
}

}  // namespace kettle::cli
