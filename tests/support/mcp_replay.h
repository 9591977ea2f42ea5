#pragma once
// Feeds a stream of input lines to the MCP line handler, with tools answered by an echoing
// backend, and checks what comes out: one well-formed JSON-RPC reply per request that has an
// id or batch of them, none for anything else; an id no request may carry is answered with the
// id null. Shared by the fuzz target, the corpus replay test and the replay benchmark.
#include <algorithm>
#include <functional>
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
    json initPool(const std::string& spec, std::optional<int64_t>,
                  const std::optional<PoolWarm>&) override {
        return json::array({spec});
    }
};

/// The ids of the replies a stream of lines must get: one list per reply line, holding the one
/// id of a single reply or the ids of a batch's array, sorted. Judged by the JSON library alone.
struct ExpectedReplies {
    std::vector<std::string> singles;
    std::vector<std::vector<std::string>> batches;
};

inline void forEachLine(std::string_view input, const std::function<void(std::string_view)>& use) {
    std::size_t start = 0;
    while (start <= input.size()) {
        auto end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        use(input.substr(start, end - start));
        start = end + 1;
    }
}

/// Finds where the JSON library stops at a number beyond double range.
class NumberOverflow final : public nlohmann::json::json_sax_t {
  public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t end, const std::string& token,
                     const nlohmann::detail::exception& error) override {
        if (error.id == 406 && token.size() <= end) {
            found_ = true;
            start_ = end - token.size();
            length_ = token.size();
        }
        return false;
    }

    /// The line parsed with each number beyond double range written as `true`, which no id may
    /// be: the library refuses such a number, and the line with it, where the server answers.
    static nlohmann::json parse(std::string line) {
        for (;;) {
            auto value = nlohmann::json::parse(line, nullptr, false);
            if (!value.is_discarded()) return value;
            NumberOverflow overflow;
            nlohmann::json::sax_parse(line, &overflow);
            if (!overflow.found_) return value;
            line.replace(overflow.start_, overflow.length_, "true");
        }
    }

  private:
    bool found_ = false;
    std::size_t start_ = 0;
    std::size_t length_ = 0;
};

/// The id a reply to the request `object` carries: its own when a request may carry it.
inline std::string expectedID(const nlohmann::json& object) {
    const auto& id = object["id"];
    return id.is_string() || id.is_number() || id.is_null() ? id.dump() : "null";
}

inline ExpectedReplies expectedReplies(std::string_view input) {
    using nlohmann::json;
    ExpectedReplies expected;
    forEachLine(input, [&expected](std::string_view line) {
        if (nestingDepth(line) > maxNesting) return;
        const json value = NumberOverflow::parse(std::string(line));
        if (value.is_discarded()) return;
        if (value.is_object() && value.contains("id")) {
            expected.singles.push_back(expectedID(value));
        } else if (value.is_array() && value.empty()) {
            expected.singles.emplace_back("null");
        } else if (value.is_array()) {
            std::vector<std::string> ids;
            for (const auto& element : value) {
                if (!element.is_object()) {
                    ids.emplace_back("null");
                } else if (element.contains("id")) {
                    ids.push_back(expectedID(element));
                }
            }
            std::sort(ids.begin(), ids.end());
            if (!ids.empty()) expected.batches.push_back(std::move(ids));
        }
    });
    std::sort(expected.singles.begin(), expected.singles.end());
    std::sort(expected.batches.begin(), expected.batches.end());
    return expected;
}

/// What is wrong with one decoded reply object, or the empty text.
inline std::string replyProblem(const nlohmann::json& reply) {
    if (!reply.is_object()) return "a reply is not a JSON object: " + reply.dump();
    if (reply.value("jsonrpc", "") != "2.0" || !reply.contains("id") ||
        reply.contains("result") == reply.contains("error") || reply.size() != 3) {
        return "a reply is not JSON-RPC: " + reply.dump();
    }
    if (reply.contains("error") && !reply["error"]["code"].is_number_integer()) {
        return "an error without a code: " + reply.dump();
    }
    return "";
}

/// Replays `input` (lines split at newlines) through a handler whose tool calls run on `work`
/// and returns what is wrong with the replies, or the empty text when they are right.
inline std::string check(std::string_view input, WorkPool& work) {
    using nlohmann::json;
    std::vector<std::string> out;
    {
        LineHandler handler(
            [](const std::string& name, const json& arguments) {
                return call([] { return std::make_unique<EchoBackend>(); }, name, arguments);
            },
            [&out](std::string_view line) { out.emplace_back(line); }, work, "0");
        forEachLine(input, [&handler](std::string_view line) { handler.handle(line); });
        work.waitUntilIdle();
    }

    ExpectedReplies answered;
    for (const auto& line : out) {
        if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) {
            return "a reply is not exactly one line: " + line;
        }
        const json reply = json::parse(line, nullptr, false);
        if (reply.is_array()) {
            if (reply.empty()) return "an empty batch reply: " + line;
            std::vector<std::string> ids;
            for (const auto& element : reply) {
                if (auto problem = replyProblem(element); !problem.empty()) return problem;
                ids.push_back(element["id"].dump());
            }
            std::sort(ids.begin(), ids.end());
            answered.batches.push_back(std::move(ids));
            continue;
        }
        if (reply.is_discarded()) return "a reply is not JSON: " + line;
        if (auto problem = replyProblem(reply); !problem.empty()) return problem;
        answered.singles.push_back(reply["id"].dump());
    }
    std::sort(answered.singles.begin(), answered.singles.end());
    std::sort(answered.batches.begin(), answered.batches.end());
    const auto expected = expectedReplies(input);
    if (expected.singles != answered.singles || expected.batches != answered.batches) {
        return "answered " + std::to_string(answered.singles.size()) + " requests and " +
               std::to_string(answered.batches.size()) + " batches of " +
               std::to_string(expected.singles.size()) + " and " +
               std::to_string(expected.batches.size()) + ", or with other ids";
    }
    return "";
}

/// The same with a work pool of its own.
inline std::string check(std::string_view input) {
    WorkPool work("kettle.mcp", 8);
    return check(input, work);
}

}  // namespace kettle::MCPServer::replay
