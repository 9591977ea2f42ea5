/*
 * Feeds JSON-RPC lines to the MCP line handler and checks the reply lines it hands back. Tool
 * calls run on a WorkPool, so their replies can arrive later and in another order than the
 * requests, while the handler's callback collects them. Most tests go through Server, which waits
 * for the pool before it looks at the replies. The tests about pending calls feed the handler
 * directly, hold the tools open with a promise, and take the out() lock to look at the lines while
 * pool threads may still be adding some.
 */
#include "mcp/mcp_line_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/user_error.h"
#include "mcp/mcp_tool_list.h"

namespace kettle::MCPServer {
namespace {

using nlohmann::json;

/// A server whose tools are one function, with every reply line collected.
class Server {
  public:
    // The callback keeps a pointer to this object and adds to lines_, possibly from a pool thread.
    explicit Server(ToolCall call = [](const std::string&, const json&) { return json::object(); })
        : handler_(
              std::move(call), [this](std::string_view line) { lines_.emplace_back(line); }, work_,
              "1.2") {}

    /// Feeds the lines, waits for every tool call, and returns the replies decoded.
    std::vector<json> exchange(const std::vector<std::string>& input) {
        // handle() can return before a tool call has finished, so the replies are complete only
        // once the pool is idle. After that nothing adds to lines_, which is why it is read here
        // without the lock.
        for (const auto& line : input) handler_.handle(line);
        work_.waitUntilIdle();
        std::vector<json> replies;
        for (const auto& line : lines_) {
            EXPECT_TRUE(line.ends_with('\n'));
            // The first line break must be the last character: a break inside a reply would split
            // it in two for the peer.
            EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per reply: " << line;
            replies.push_back(json::parse(line));
        }
        // Clears the lines so that the next exchange sees its own replies alone.
        lines_.clear();
        return replies;
    }

    // For input that must get exactly one reply. With none, it records a failure and returns null
    // rather than taking the front of an empty list.
    json single(const std::string& line) {
        auto replies = exchange({line});
        EXPECT_EQ(replies.size(), 1u) << line;
        return replies.empty() ? json() : replies.front();
    }

    // The order matters: members are destroyed from last to first, so the handler goes before the
    // pool it uses, and the lines its callback writes to go last.
    std::vector<std::string> lines_;
    WorkPool work_{"kettle.mcp"};
    LineHandler handler_;
};

// A version the server knows is echoed. A missing one, an unknown one such as 2099-01-01, or one
// that is not text gives 2025-06-18.
TEST(MCPLineHandler, InitializeAnswersAVersionThePeerSpeaks) {
    const struct {
        std::string params;
        std::string version;
    } cases[] = {
        {"{}", "2025-06-18"},
        {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
        {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
        {R"({"protocolVersion":"2099-01-01"})", "2025-06-18"},
        {R"({"protocolVersion":20241105})", "2025-06-18"},
    };
    Server server;
    for (const auto& c : cases) {
        const json reply = server.single(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + c.params + "}");
        EXPECT_EQ(reply["result"]["protocolVersion"], c.version) << c.params;
    }
    // A request with neither params nor the jsonrpc member is still answered in full.
    const json result = server.single(R"({"id":1,"method":"initialize"})")["result"];
    EXPECT_EQ(result["capabilities"], json::parse(R"({"tools":{"listChanged":false}})"));
    EXPECT_EQ(result["serverInfo"], json::parse(R"({"name":"kettle","version":"1.2"})"));
    EXPECT_EQ(result["instructions"], instructions());
}

TEST(MCPLineHandler, AnswersEachMethodWithTheRequestsId) {
    Server server;
    // None of these is a tool call, so the replies are expected in the order of the requests.
    const auto replies = server.exchange({
        R"({"jsonrpc":"2.0","id":"a","method":"ping"})",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
        R"({"jsonrpc":"2.0","id":"x","method":"resources/list"})",
        R"({"jsonrpc":"2.0","id":3,"params":{}})",
        // A response object is a message with an id and no method: it is answered like one.
        R"({"jsonrpc":"2.0","id":99,"result":{}})",
        R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
    });
    ASSERT_EQ(replies.size(), 6u);
    EXPECT_EQ(replies[0], json::parse(R"({"id":"a","jsonrpc":"2.0","result":{}})"));
    EXPECT_EQ(replies[1]["id"], 2);
    EXPECT_EQ(replies[1]["result"]["tools"], tools());
    EXPECT_EQ(replies[2], json::parse(R"({"error":{"code":-32601,"message":"method not found: )"
                                      R"(resources/list"},"id":"x","jsonrpc":"2.0"})"));
    EXPECT_EQ(replies[3]["id"], 3);
    // A missing method reads as an empty name, so the message ends after the colon.
    EXPECT_EQ(replies[3]["error"]["message"], "method not found: ");
    EXPECT_EQ(replies[4], json::parse(R"({"error":{"code":-32601,"message":"method not found: "},)"
                                      R"("id":99,"jsonrpc":"2.0"})"));
    // A null id still counts as an id, so the ping is answered. A message is a notification when
    // the id is absent altogether.
    EXPECT_EQ(replies[5], json::parse(R"({"id":null,"jsonrpc":"2.0","result":{}})"));
}

// Without an id even initialize and a tool call stay unanswered. Text that does not parse and bare
// values get nothing either, whereas bare values inside a batch are each answered with an error.
TEST(MCPLineHandler, NotificationsAndBrokenLinesGetNoReply) {
    Server server;
    EXPECT_TRUE(server
                    .exchange({R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                               R"({"jsonrpc":"2.0","method":"initialize","params":{}})",
                               R"({"method":"tools/call","params":{"name":"queue_status"}})",
                               "not json", "42", R"("ping")", "", R"({"id":1)"})
                    .empty());
}

TEST(MCPLineHandler, ToolCallsAnswerWithTextAndStructuredContent) {
    Server server([](const std::string& name, const json& arguments) -> json {
        // Two kinds of failure: a UserError, whose message reaches the peer, and a thrown number,
        // which carries no message and becomes "unknown error".
        if (name == "fails") throw UserError("a required argument is missing");
        if (name == "crashes") throw 7;
        return {{"name", name}, {"arguments", arguments}, {"path", "/tmp/x"}};
    });
    json ok = server.single(
        R"({"id":5,"method":"tools/call","params":{"name":"t","arguments":{"b":1,"a":2}}})");
    EXPECT_EQ(ok["id"], 5);
    const json payload = {{"name", "t"}, {"arguments", {{"a", 2}, {"b", 1}}}, {"path", "/tmp/x"}};
    EXPECT_EQ(ok["result"]["structuredContent"], payload);
    EXPECT_EQ(ok["result"]["isError"], false);
    // The same payload is sent a second time as text, with sorted keys. Slashes stay unescaped
    // here, unlike in the files JSONFile writes.
    EXPECT_EQ(ok["result"]["content"],
              json::parse(R"([{"type":"text","text":"{\"arguments\":{\"a\":2,\"b\":1},)"
                          R"(\"name\":\"t\",\"path\":\"/tmp/x\"}"}])"));

    // A missing or mistyped name reads as empty; missing arguments as an empty map.
    json odd = server.single(R"({"id":6,"method":"tools/call","params":{"name":3}})");
    EXPECT_EQ(odd["result"]["structuredContent"]["name"], "");
    EXPECT_EQ(odd["result"]["structuredContent"]["arguments"], json::object());

    json failed = server.single(R"({"id":7,"method":"tools/call","params":{"name":"fails"}})");
    // A failing tool still gives a normal result, marked with isError, not a JSON-RPC error.
    EXPECT_EQ(failed["result"]["isError"], true);
    EXPECT_EQ(failed["result"]["content"][0]["text"],
              R"({"error":"a required argument is missing","status":"error"})");
    json crashed = server.single(R"({"id":8,"method":"tools/call","params":{"name":"crashes"}})");
    EXPECT_EQ(crashed["result"]["structuredContent"]["error"], "unknown error");
}

// Arguments that are present but not an object are refused, null included, while absent ones read
// as an empty map. An object encoded as a string, as in the first row, is not unpacked.
TEST(MCPLineHandler, ArgumentsThatAreNotAMapFailTheCallWithoutRunningTheTool) {
    int ran = 0;
    Server server([&ran](const std::string&, const json&) -> json {
        ++ran;
        return json::object();
    });
    for (const std::string arguments :
         {R"("{\"spec\":\"iphone:1\"}")", "[]", "[1]", "5", "true", "null"}) {
        const json reply = server.single(
            R"({"id":1,"method":"tools/call","params":{"name":"init_pool","arguments":)" +
            arguments + "}}");
        EXPECT_EQ(reply["result"]["isError"], true) << arguments;
        EXPECT_EQ(reply["result"]["structuredContent"],
                  json::parse(R"({"status":"error","error":"arguments must be an object"})"))
            << arguments;
    }
    EXPECT_EQ(ran, 0);
}

TEST(MCPLineHandler, ABatchIsAnsweredWithOneArrayOfReplies) {
    const json invalid = json::parse(
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})");
    const json pong1 = json::parse(R"({"jsonrpc":"2.0","id":1,"result":{}})");
    // Notifications inside a batch leave no entry, and a batch made of nothing else gets no line
    // at all. Each element that is not an object gets its own error, so four bad ones give four.
    // An empty batch is answered with a single error object, not with an array.
    const struct {
        std::string line;
        std::vector<json> replies;  ///< each line's decoded reply; a batch's is an array
    } cases[] = {
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", {json::array({pong1})}},
        {R"([{"id":1,"method":"ping"},{"method":"notifications/initialized"},)"
         R"({"id":"b","method":"nope"}])",
         {json::array({pong1, json::parse(R"({"jsonrpc":"2.0","id":"b","error":{"code":-32601,)"
                                          R"("message":"method not found: nope"}})")})}},
        {"[1, \"x\", [], null]", {json::array({invalid, invalid, invalid, invalid})}},
        {"[]", {invalid}},
        {" [ ] ", {invalid}},
        {R"([{"method":"ping"},{"method":"tools/call","params":{"name":"t"}}])", {}},
        // Ids keep their spelling inside a batch too.
        {R"([ {"id" : 12345678901234567890123, "method":"ping"} ])",
         {json::array({json::parse(R"({"jsonrpc":"2.0","id":12345678901234567890123,)"
                                   R"("result":{}})")})}},
    };
    Server server;
    for (const auto& c : cases) {
        const auto replies = server.exchange({c.line});
        EXPECT_EQ(replies, c.replies) << c.line;
    }
}

// An id that is a boolean, an array, an object or a number beyond the range of a double gets an
// error with a null id, and the tool never runs. That goes for the notification method too, since
// an id is present.
TEST(MCPLineHandler, AnIdThatNoRequestMayCarryIsAnInvalidRequest) {
    const json invalid = json::parse(
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})");
    int ran = 0;
    Server server([&ran](const std::string&, const json& arguments) -> json {
        ++ran;
        return arguments;
    });
    // A 1 followed by 400 zeros, far above the largest double of about 1.8e308, but written
    // without an exponent.
    const std::string beyondDouble = "1" + std::string(400, '0');
    // The last id has a closing brace inside a string, which would mislead a scan that counts
    // braces without regard to quotes.
    for (const std::string& id : std::vector<std::string>{"1e400", "-1E+400", beyondDouble, "true",
                                                          "false", "[3]", R"({"a":[1,"}"]})"}) {
        for (const std::string method : {"ping", "tools/call", "notifications/initialized"}) {
            const std::string line =
                R"({"id":)" + id + R"(,"method":")" + method + R"(","params":{"name":"t"}})";
            EXPECT_EQ(server.exchange({line}), std::vector<json>{invalid}) << line;
            EXPECT_EQ(server.exchange({"[" + line + "]"}),
                      std::vector<json>{json::array({invalid})})
                << line;
        }
    }
    EXPECT_EQ(ran, 0);

    // Ids JSON-RPC allows still come back as written; a number too large to hold elsewhere is
    // no value.
    const json held =
        server.single(R"({"id":1e-400,"method":"tools/call","params":{"name":"t","arguments":)"
                      R"({"minutes":1e400,"boot":-1e999,"agent":"a"}}})");
    // Too small is not too large: 1e-400 is accepted as an id and becomes 0 when the test parses
    // the reply. The oversized numbers in the arguments reach the tool as null.
    EXPECT_EQ(held["id"], 0.0);
    EXPECT_EQ(held["result"]["structuredContent"],
              json::parse(R"({"minutes":null,"boot":null,"agent":"a"})"));
    EXPECT_EQ(server.single(R"({"id":null,"method":"ping"})")["id"], nullptr);
    // Counts over the whole test: of all the lines sent, just the one with the id 1e-400 ran the
    // tool.
    EXPECT_EQ(ran, 1);
}

// One line goes in with 100 tool calls and a ping, and one line must come out with 101 replies,
// written after the last call has finished.
TEST(MCPLineHandler, ABatchWaitsForItsToolCallsAndKeepsEveryReply) {
    Server server([](const std::string& name, const json&) -> json { return {{"tool", name}}; });
    std::string batch = "[";
    for (int i = 0; i < 100; ++i) {
        if (i > 0) batch += ',';
        batch += R"({"id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"t)" +
                 std::to_string(i) + R"("}})";
    }
    batch += R"(,{"id":"p","method":"ping"}])";
    const auto replies = server.exchange({batch});
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_TRUE(replies[0].is_array());
    ASSERT_EQ(replies[0].size(), 101u);
    std::set<std::string> tools;
    for (const auto& reply : replies[0]) {
        // The ping's result has no structured content to compare.
        if (reply["id"] == "p") continue;
        // Pairs each reply with its request by id, so the order in the array does not matter. The
        // set then shows that no tool is missing or answered twice.
        EXPECT_EQ(reply["result"]["structuredContent"]["tool"],
                  "t" + std::to_string(reply["id"].get<int>()));
        tools.insert(reply["result"]["structuredContent"]["tool"].get<std::string>());
    }
    EXPECT_EQ(tools.size(), 100u);
}

TEST(MCPLineHandler, ALongToolCallHoldsUpNothingElse) {
    std::promise<void> release;
    auto released = release.get_future().share();
    // The shared future is captured by value, so the tool can wait on it from a pool thread until
    // the test releases it.
    Server server([released](const std::string& name, const json&) -> json {
        if (name == "wait_for_simulator") released.wait();
        return {{"tool", name}};
    });
    // Has to return while its tool is still blocked, or the test would never reach the lines
    // below.
    server.handler_.handle(
        R"({"id":1,"method":"tools/call","params":{"name":"wait_for_simulator"}})");
    server.handler_.handle(R"({"id":2,"method":"ping"})");
    server.handler_.handle(R"({"id":3,"method":"tools/call","params":{"name":"lease_status"}})");

    // The ping and the second call answer while the wait is still held open.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto answered = [&] {
        std::lock_guard lock(out());
        return server.lines_.size();
    };
    // Polls up to a deadline, so a handler that is held up fails the count below instead of
    // waiting for replies without end.
    while (answered() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        std::lock_guard lock(out());
        ASSERT_EQ(server.lines_.size(), 2u);
        EXPECT_EQ(json::parse(server.lines_[0])["id"], 2);
        EXPECT_EQ(json::parse(server.lines_[1])["id"], 3);
    }
    release.set_value();
    // Feeds nothing new; it waits for the released call to finish and collects the lines.
    const auto rest = server.exchange({});
    // exchange() reads every line collected so far: the two early ones and the wait's.
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[2]["id"], 1);
    EXPECT_EQ(rest[2]["result"]["structuredContent"]["tool"], "wait_for_simulator");
}

TEST(MCPLineHandler, StopsReadingWhileTheMostCallsArePending) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> started = 0;
    std::vector<std::string> lines;
    WorkPool work("kettle.mcp");
    // The closing 2 is the number of tool calls that may be pending at once.
    LineHandler handler(
        [&](const std::string&, const json&) -> json {
            ++started;
            released.wait();
            return json::object();
        },
        [&lines](std::string_view line) { lines.emplace_back(line); }, work, "1", 2);

    // The third handle() is expected to block, so the lines are fed from a thread of their own
    // while the test watches.
    auto reader = std::async(std::launch::async, [&handler] {
        for (int id = 1; id <= 3; ++id) {
            handler.handle(R"({"id":)" + std::to_string(id) +
                           R"(,"method":"tools/call","params":{"name":"t"}})");
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (started < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(started, 2);
    // The third call is not taken while two are pending: the reader is held, not queueing.
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Still two after the wait of 200 ms, so the third call has not started in the meantime.
    EXPECT_EQ(started, 2);

    release.set_value();
    // The reader must finish first: until it has handed over the third call, an idle pool would
    // not mean that all the work is done.
    reader.get();
    work.waitUntilIdle();
    EXPECT_EQ(started, 3);
    std::lock_guard lock(out());
    EXPECT_EQ(lines.size(), 3u);
}

// Replies of 20000 characters from many threads would be likely to mix if lines were not written
// whole. A mixed line would fail the newline checks or the parsing in exchange().
TEST(MCPLineHandler, ManyConcurrentCallsEachGetOneWholeLine) {
    Server server([](const std::string& name, const json&) -> json {
        return {{"echo", std::string(20000, name.back())}};
    });
    std::vector<std::string> input;
    for (int i = 0; i < 200; ++i) {
        input.push_back(R"({"id":)" + std::to_string(i) +
                        R"(,"method":"tools/call","params":{"name":"t)" + std::to_string(i % 10) +
                        R"("}})");
    }
    const auto replies = server.exchange(input);
    ASSERT_EQ(replies.size(), 200u);
    // Replies may come in any order, so they are ticked off by id. 200 replies with 200 different
    // ids leave no room for a lost or doubled one.
    std::vector<bool> seen(200);
    for (const auto& reply : replies) seen[reply["id"].get<std::size_t>()] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 200);
}

}  // namespace
}  // namespace kettle::MCPServer
