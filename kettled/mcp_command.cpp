/*
 * Hands control to the MCP server and returns its result as the command's own.
 */
#include "commands.h"
#include "mcp/mcp_server.h"

namespace kettle::cli {

int mcpCommand(const Invocation&) {
    return MCPServer::run();
}

}  // namespace kettle::cli
