#pragma once
#include <nlohmann/json.hpp>
#include <string>

/// `kettled mcp`: the simulator queue and the build gate as Model Context Protocol tools over
/// standard input and output, one JSON-RPC message per line.
namespace kettle::MCPServer {

/// Serves standard input until it ends, lets every tool call in flight write its reply, and
/// returns the exit status 0. Standard output carries nothing but reply lines: anything else
/// the process prints goes to standard error.
int run();

/// One tool call against a freshly configured queue and a store of its own (the server keeps one
/// store for all its calls): tool name and argument map → result map.
nlohmann::json call(const std::string& name, const nlohmann::json& arguments);

/// The version the server reports in `initialize`: the executable's bundle version, or "0".
std::string serverVersion();

}  // namespace kettle::MCPServer
