#include "mcp/mcp_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "base/work_pool.h"
#include "kettle_version.h"
#include "mcp/mcp_line_handler.h"
#include "mcp/mcp_line_reader.h"
#include "mcp/mcp_queue_backend.h"
#include "mcp/mcp_tool_backend.h"
#include "platform/bundle_version.h"
#include "platform/unique_fd.h"
#include "queue/queue_store_keeper.h"
#include "sim/queue_home.h"

namespace kettle::MCPServer {

namespace {

/// Moves the protocol off descriptor 1: replies go to a private copy of it, and descriptor 1
/// becomes standard error, so a log line printed by anything the tools run cannot land in the
/// middle of the protocol. Returns the descriptor replies are written to.
int takeProtocolOutput() {
    std::fflush(stdout);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const int protocol = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocol < 0) return STDOUT_FILENO;
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return protocol;
}

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written =
            platform::retryInterrupted([&] { return ::write(fd, text.data(), text.size()); });
        if (written <= 0) return;  // the client has gone; the reply has nowhere to go
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

int run() {
    // A client that closes its end must not kill the server mid-call; writes then just fail.
    std::signal(SIGPIPE, SIG_IGN);
    const int protocolFd = takeProtocolOutput();

    // One queue store for the server's life: its connections serve every call.
    QueueStoreKeeper queueStore(queueHome());
    // A thread for every call the handler lets be pending, so that no call waits for another.
    WorkPool work("kettle.mcp", LineHandler::defaultMaxPendingCalls);
    LineHandler handler(
        [&queueStore](const std::string& name, const nlohmann::json& arguments) {
            return MCPServer::call([&queueStore] { return makeConfiguredBackend(queueStore); },
                                   name, arguments);
        },
        [protocolFd](std::string_view line) { writeAll(protocolFd, line); }, work, serverVersion());

    LineReader input(STDIN_FILENO);
    while (auto line = input.next()) {
        if (line->discarded) {
            handler.refuseOverlongLine(input.maxLine());
        } else {
            handler.handle(line->text);
        }
    }

    work.waitUntilIdle();
    return 0;
}

nlohmann::json call(const std::string& name, const nlohmann::json& arguments) {
    return MCPServer::call([] { return makeConfiguredBackend(); }, name, arguments);
}

std::string serverVersion() {
    return platform::bundleShortVersion().value_or(kKettleVersion);
}

}  // namespace kettle::MCPServer
