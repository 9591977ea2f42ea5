#pragma once
#include <string_view>
#include <vector>

#include "invocation.h"

/// One function per command word; each returns the process's exit code. The dispatch has
/// already checked the arguments its table names.
namespace kettle::cli {

int runCommand(const Invocation& invocation);
int onceCommand(const Invocation& invocation);
int statusCommand(const Invocation& invocation);
int slimCommand(const Invocation& invocation);
int unslimCommand(const Invocation& invocation);
int calibrateCommand(const Invocation& invocation);
int categoriesCommand(const Invocation& invocation);
int installCommand(const Invocation& invocation);
int governCommand(const Invocation& invocation);
int mcpCommand(const Invocation& invocation);
int buildsCommand(const Invocation& invocation);
int queueCommand(const Invocation& invocation);
int takeOverQueueCommand(const Invocation& invocation);
int simCommand(const Invocation& invocation);
int integrateCommand(const Invocation& invocation);
int runtimesCommand(const Invocation& invocation);
int uninstallCommand(const Invocation& invocation);
int helpCommand(const Invocation& invocation);
int versionCommand(const Invocation& invocation);
int doctorCommand(const Invocation& invocation);

/// The command words `dispatch` knows, in the order it compares them.
std::vector<std::string_view> commandWords();

/// Runs the command the first argument names, or prints the usage text (exit 2).
int dispatch(const Invocation& invocation);

}  // namespace kettle::cli
