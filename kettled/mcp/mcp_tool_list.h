#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

/// What `kettled mcp` tells a client about itself: the ten tools with the schemas of their
/// arguments and results, and the rules an agent is given when it connects.
namespace kettle::MCPServer {

/// The three property schemas the tools use: {"type": "string"}, {"type": "number"} and
/// {"type": "boolean"}.
const nlohmann::json& str();
const nlohmann::json& num();
const nlohmann::json& boolean();

/// An input schema: {"type": "object", "properties": properties, "required": required}.
nlohmann::json schema(nlohmann::json properties, const std::vector<std::string>& required);

/// The tool list, in the order clients show it; built once per process on first use.
const nlohmann::json& tools();

/// The rules of the pool and the build gate, returned by `initialize`.
const std::string& instructions();

}  // namespace kettle::MCPServer
