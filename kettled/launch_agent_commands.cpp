/*
 * Installs or removes the LaunchAgent that runs the daemon. LaunchAgent::install gives a value
 * only on failure, so an empty result leads to the success line; uninstallCommand returns 0 once
 * LaunchAgent::uninstall comes back.
 */
#include <iostream>

#include "commands.h"
#include "daemon_path.h"
#include "launch_agent/launch_agent.h"

namespace kettle::cli {

int installCommand(const Invocation& invocation) {
    const auto daemon = daemonPath(invocation.programPath);
    if (const auto failure = LaunchAgent::install(daemon)) {
        std::cout << "install failed: " << failure->description << std::endl;
        return 1;
    }
    std::cout << "installed " << LaunchAgent::plistURL().string() << " -> " << daemon.string()
              << std::endl;
    return 0;
}

int uninstallCommand(const Invocation&) {
    LaunchAgent::uninstall();
    std::cout << "uninstalled " << LaunchAgent::label() << std::endl;
    return 0;
}

}  // namespace kettle::cli
