/*
 * Maps each Tool to its name and back through one table, and to the path that platform::tools()
 * holds for it.
 */
#include "gate/build_tool.h"

#include "platform/tool_paths.h"

#include "base/enum_names.h"

namespace kettle::BuildGate {

namespace {

// The size 2 must grow with the enum.
constexpr EnumNames<Tool, 2> toolNames{{{Tool::xcodebuild, "xcodebuild"}, {Tool::swift, "swift"}}};

}  // namespace

std::string_view toolName(Tool tool) {
    return nameOf(toolNames, tool);
}

std::optional<Tool> toolNamed(std::string_view name) {
    return valueNamed(toolNames, name);
}

std::optional<std::string> realPath(Tool tool) {
    const auto& tools = platform::tools();
    const std::string& path = tool == Tool::xcodebuild ? tools.xcodebuild : tools.swift;
    // An empty path becomes nullopt, so callers test just the optional.
    if (path.empty()) return std::nullopt;
    return path;
}

}  // namespace kettle::BuildGate
