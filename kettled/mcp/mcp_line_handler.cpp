#include "mcp/mcp_line_handler.h"

#include <array>
#include <exception>

#include "mcp/mcp_tool_list.h"

namespace kettle::MCPServer {

using nlohmann::json;

namespace {

constexpr const char* defaultProtocolVersion = "2025-06-18";

/// The released protocol versions whose messages this server's four methods satisfy.
constexpr std::array<std::string_view, 4> spokenProtocolVersions = {"2024-11-05", "2025-03-26",
                                                                    "2025-06-18", "2025-11-25"};

std::string describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

std::mutex& out() {
    static std::mutex lock;
    return lock;
}

std::string negotiatedProtocolVersion(const json& params) {
    const auto asked = params.find("protocolVersion");
    if (asked != params.end() && asked->is_string()) {
        const auto& text = asked->get_ref<const std::string&>();
        for (auto version : spokenProtocolVersions) {
            if (text == version) return text;
        }
    }
    return defaultProtocolVersion;
}

json initializeResult(const json& params, const std::string& serverVersion) {
    return json{{"protocolVersion", negotiatedProtocolVersion(params)},
                {"capabilities", {{"tools", {{"listChanged", false}}}}},
                {"serverInfo", {{"name", "kettle"}, {"version", serverVersion}}},
                {"instructions", instructions()}};
}

json toolResult(const json& payload, bool isError) {
    std::string text;
    try {
        text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const std::exception&) {
        text = "{}";
    }
    return json{{"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})},
                {"structuredContent", payload},
                {"isError", isError}};
}

json runToolCall(const ToolCall& call, const json& params) {
    std::string name;
    if (auto found = params.find("name"); found != params.end() && found->is_string()) {
        name = found->get<std::string>();
    }
    json arguments = json::object();
    if (auto found = params.find("arguments"); found != params.end() && found->is_object()) {
        arguments = *found;
    }
    json payload;
    bool isError = false;
    try {
        payload = call(name, arguments);
    } catch (...) {
        payload = json{{"status", "error"}, {"error", describe(std::current_exception())}};
        isError = true;
    }
    return toolResult(payload, isError);
}

LineHandler::LineHandler(ToolCall call, LineSink sink, WorkPool& work, std::string serverVersion)
    : call_(std::move(call)),
      sink_(std::move(sink)),
      work_(work),
      serverVersion_(std::move(serverVersion)) {}

LineHandler::~LineHandler() {
    work_.waitUntilIdle();
}

void LineHandler::handle(std::string_view line) {
    auto message = parseMessage(line);
    if (!message || message->isNotification()) return;

    const std::string& method = message->method;
    if (method == "tools/call") {
        work_.submit(
            [this, rawID = std::move(message->rawID), params = std::move(message->params)] {
                reply(rawID, json{{"result", runToolCall(call_, params)}});
            });
    } else if (method == "initialize") {
        reply(message->rawID, json{{"result", initializeResult(message->params, serverVersion_)}});
    } else if (method == "ping") {
        reply(message->rawID, json{{"result", json::object()}});
    } else if (method == "tools/list") {
        reply(message->rawID, json{{"result", {{"tools", tools()}}}});
    } else {
        reply(message->rawID,
              json{{"error", errorObject(methodNotFound, "method not found: " + method)}});
    }
}

void LineHandler::reply(std::string_view rawID, const json& body) const {
    const auto line = encodeReply(rawID, body);
    if (!line) return;
    std::lock_guard lock(out());
    sink_(*line);
}

}  // namespace kettle::MCPServer
