#pragma once
// Feeds a stream of input lines to the MCP line handler, with tools answered by an echoing
// backend, and checks what comes out: one well-formed JSON-RPC reply per request that has an
// id, none for anything else. Shared by the fuzz target and the corpus replay test.
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/mcp_line_handler.h"
#include "mcp/mcp_message.h"
#include "mcp/mcp_tool_backend.h"

namespace kettle::MCPServer::replay {

class EchoBackend final : public ToolBackend {
  public:
    using json = nlohmann::json;
    json request(const std::string& agent, double minutes, const std::vector<std::string>& device,
                 const std::string& purpose, bool boot) override {
        return {{"agent", agent},
                {"minutes", minutes},
                {"device", device},
                {"purpose", purpose},
                {"boot", boot}};
    }
    json wait(const std::string& id, double maxWait, bool boot) override {
        return {{"id", id}, {"max", maxWait}, {"boot", boot}};
    }
    json check(const std::string& id, bool stillNeeded, bool boot) override {
        return {{"id", id}, {"still", stillNeeded}, {"boot", boot}};
    }
    json cancel(const std::string& id) override { return {{"id", id}}; }
    json extend(const std::string& id, double minutes) override {
        return {{"id", id}, {"minutes", minutes}};
    }
    json release(const std::string& id, bool keepApps) override {
        return {{"id", id}, {"keep", keepApps}};
    }
    json status(const std::string& id) override { return {{"id", id}}; }
    json overview() override { return json::object(); }
    json builds() override { return json::object(); }
    json initPool(const std::string& spec) override { return json::array({spec}); }
};

/// Replays `input` (lines split at newlines) and returns what is wrong with the replies, or
/// the empty text when they are right.
inline std::string check(std::string_view input) {
    using nlohmann::json;
    std::vector<std::string> out;
    {
        WorkPool work("kettle.mcp", 8);
        LineHandler handler(
            [](const std::string& name, const json& arguments) {
                return call([] { return std::make_unique<EchoBackend>(); }, name, arguments);
            },
            [&out](std::string_view line) { out.emplace_back(line); }, work, "0");
        std::size_t start = 0;
        while (start <= input.size()) {
            auto end = input.find('\n', start);
            if (end == std::string_view::npos) end = input.size();
            handler.handle(input.substr(start, end - start));
            start = end + 1;
        }
        work.waitUntilIdle();
    }

    // The ids of the lines that are requests, judged by the JSON library alone.
    std::vector<std::string> expected;
    std::size_t start = 0;
    while (start <= input.size()) {
        auto end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const auto line = input.substr(start, end - start);
        start = end + 1;
        if (nestingDepth(line) > maxNesting) continue;
        const json value = json::parse(line, nullptr, false);
        if (!value.is_discarded() && value.is_object() && value.contains("id")) {
            expected.push_back(value["id"].dump());
        }
    }

    std::vector<std::string> answered;
    for (const auto& line : out) {
        if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) {
            return "a reply is not exactly one line: " + line;
        }
        const json reply = json::parse(line, nullptr, false);
        if (reply.is_discarded() || !reply.is_object())
            return "a reply is not a JSON object: " + line;
        if (reply.value("jsonrpc", "") != "2.0" || !reply.contains("id") ||
            reply.contains("result") == reply.contains("error") || reply.size() != 3) {
            return "a reply is not JSON-RPC: " + line;
        }
        if (reply.contains("error") && !reply["error"]["code"].is_number_integer()) {
            return "an error without a code: " + line;
        }
        answered.push_back(reply["id"].dump());
    }
    std::sort(expected.begin(), expected.end());
    std::sort(answered.begin(), answered.end());
    if (expected != answered) {
        return "answered " + std::to_string(answered.size()) + " of " +
               std::to_string(expected.size()) + " requests, or with other ids";
    }
    return "";
}

}  // namespace kettle::MCPServer::replay
