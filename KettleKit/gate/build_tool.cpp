#include "gate/build_tool.h"

#include "platform/tool_paths.h"

namespace kettle::BuildGate {

std::string_view toolName(Tool tool) {
    switch (tool) {
        case Tool::xcodebuild:
            return "xcodebuild";
        case Tool::swift:
            return "swift";
    }
    return "";
}

std::optional<Tool> toolNamed(std::string_view name) {
    if (name == "xcodebuild") return Tool::xcodebuild;
    if (name == "swift") return Tool::swift;
    return std::nullopt;
}

std::optional<std::string> realPath(Tool tool) {
    const auto& tools = platform::tools();
    const std::string& path = tool == Tool::xcodebuild ? tools.xcodebuild : tools.swift;
    if (path.empty()) return std::nullopt;
    return path;
}

}  // namespace kettle::BuildGate
