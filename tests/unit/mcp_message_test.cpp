#include "mcp/mcp_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kettle::MCPServer {
namespace {

using nlohmann::json;

TEST(MCPMessage, LinesThatAreNotRequestsAreNotRead) {
    const std::string deep = std::string(maxNesting + 1, '[') + std::string(maxNesting + 1, ']');
    for (const std::string& line : std::vector<std::string>{
             "", " ", "{", "[]", "42", "\"ping\"", "null", "{\"id\":1,\"method\":\"ping\"} x",
             "{\"id\":1,}",
             // The JSON reader refuses a number beyond double range.
             "{\"id\":1e400,\"method\":\"ping\"}", "{\"id\":\"\xff\",\"method\":\"ping\"}",
             "{\"id\":" + deep + ",\"method\":\"ping\"}"}) {
        EXPECT_FALSE(parseMessage(line)) << line;
    }
}

TEST(MCPMessage, ReadsIdMethodAndParams) {
    struct Case {
        std::string line;
        std::string rawID;
        std::string method;
        json params;
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "1", "ping", json::object()},
        {R"({"id":"x","method":"tools/list","params":{"a":1}})", "\"x\"", "tools/list", {{"a", 1}}},
        {R"({"id":null,"method":5,"params":[1]})", "null", "", json::object()},
        {R"({"method":"notifications/initialized"})", "", "notifications/initialized",
         json::object()},
        // Ids come back as written: no 64-bit overflow, no exponent rewriting, inner blanks kept.
        {R"({"id": 123456789012345678901234567890 ,"method":"ping"})",
         "123456789012345678901234567890", "ping", json::object()},
        {R"({"id":1.0,"method":"ping"})", "1.0", "ping", json::object()},
        {R"({"id":{"a":[1, "}"]},"method":"ping"})", R"({"a":[1, "}"]})", "ping", json::object()},
        {R"({"i\u0064":"escaped key","method":"ping"})", R"("escaped key")", "ping",
         json::object()},
        {R"({"id":1,"id":"last","method":"ping"})", R"("last")", "ping", json::object()},
        {"\xEF\xBB\xBF{\"id\":7,\"method\":\"ping\"}\r", "7", "ping", json::object()},
    };
    for (const auto& c : cases) {
        const auto message = parseMessage(c.line);
        ASSERT_TRUE(message) << c.line;
        EXPECT_EQ(message->rawID, c.rawID) << c.line;
        EXPECT_EQ(message->isNotification(), c.rawID.empty()) << c.line;
        EXPECT_EQ(message->method, c.method) << c.line;
        EXPECT_EQ(message->params, c.params) << c.line;
    }
}

TEST(MCPMessage, NestingCountsBracketsOutsideStrings) {
    EXPECT_EQ(nestingDepth(R"({"a":"[[[[","b":[[1],{"c":"\"]"}]})"), 3u);
    EXPECT_EQ(nestingDepth("42"), 0u);
}

TEST(MCPMessage, ReplyPutsTheRawIdFirstAndKeepsSlashes) {
    EXPECT_EQ(encodeReply("123456789012345678901234567890", {{"result", {{"path", "a/b"}}}}),
              "{\"id\":123456789012345678901234567890,\"jsonrpc\":\"2.0\","
              "\"result\":{\"path\":\"a/b\"}}\n");
    EXPECT_EQ(encodeReply("\"x\"", {{"error", errorObject(methodNotFound, "method not found: x")}}),
              "{\"error\":{\"code\":-32601,\"message\":\"method not found: x\"},\"id\":\"x\","
              "\"jsonrpc\":\"2.0\"}\n");
}

TEST(MCPMessage, ReplyWithTextThatIsNotUTF8StillGoesOut) {
    const auto line = encodeReply("1", {{"result", {{"error", std::string("bad \xff byte")}}}});
    ASSERT_TRUE(line);
    const json decoded = json::parse(*line);
    EXPECT_EQ(decoded["result"]["error"], "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace kettle::MCPServer
