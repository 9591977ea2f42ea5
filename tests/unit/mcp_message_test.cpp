/*
 * Pins down how a line of JSON-RPC text becomes a message and how a reply becomes a line again.
 * parseMessage yields one request or nothing, parseLine also tells invalid requests and batches
 * apart, and encodeReply writes the answer. The id travels as raw text from one end to the other,
 * so a client gets back the characters it sent.
 */
#include "mcp/mcp_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kettle::MCPServer {
namespace {

using nlohmann::json;

TEST(MCPMessage, LinesThatAreNotRequestsAreNotRead) {
    // The brackets alone go one level past maxNesting and the enclosing object adds another. The
    // line is otherwise valid JSON, so only its depth can reject it.
    const std::string deep = std::string(maxNesting + 1, '[') + std::string(maxNesting + 1, ']');
    for (const std::string& line : std::vector<std::string>{
             "", " ", "{", "[]", "42", "\"ping\"", "null", "{\"id\":1,\"method\":\"ping\"} x",
             "{\"id\":1,}", "{\"id\":1e400,\"method\":\"ping\"} x",
             "{\"id\":\"\xff\",\"method\":\"ping\"}",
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
        {R"({"i\u0064":"escaped key","method":"ping"})", R"("escaped key")", "ping",
         json::object()},
        {R"({"id":1,"id":"last","method":"ping"})", R"("last")", "ping", json::object()},
        {"\xEF\xBB\xBF{\"id\":7,\"method\":\"ping\"}\r", "7", "ping", json::object()},
    };
    // An empty rawID means the line had no id, which makes it a notification; an explicit null
    // gives the text null and does not. A method that is not a string reads as empty, and params
    // that are not an object read as an empty one.
    for (const auto& c : cases) {
        const auto message = parseMessage(c.line);
        ASSERT_TRUE(message) << c.line;
        EXPECT_EQ(message->rawID, c.rawID) << c.line;
        EXPECT_EQ(message->isNotification(), c.rawID.empty()) << c.line;
        EXPECT_EQ(message->method, c.method) << c.line;
        EXPECT_EQ(message->params, c.params) << c.line;
    }
}

TEST(MCPMessage, AnIdNoRequestMayCarryMakesAnInvalidRequest) {
    // This is 10 to the power 400, past the largest double of about 1.8e308, though no exponent
    // shows it.
    const std::string huge = "1" + std::string(400, '0');
    for (const std::string& id :
         std::vector<std::string>{"true", "false", "[1]", "{}", "1e400", "-1E+400", huge}) {
        const std::string line = R"({"id":)" + id + R"(,"method":"ping"})";
        EXPECT_TRUE(std::holds_alternative<InvalidRequest>(parseLine(line))) << line;
        // The bad element keeps its place as an empty entry, so the valid request after it is
        // still read and the order holds.
        const auto batch = parseLine("[" + line + R"(,{"id":2,"method":"ping"}])");
        ASSERT_TRUE(std::holds_alternative<Batch>(batch)) << line;
        const auto& elements = std::get<Batch>(batch);
        ASSERT_EQ(elements.size(), 2u);
        EXPECT_FALSE(elements[0]) << line;
        EXPECT_EQ(elements[1]->rawID, "2");
    }
}

TEST(MCPMessage, ANumberBeyondDoubleRangeElsewhereReadsAsNull) {
    // Too large a number becomes null and too small a one 0.0, while the same characters inside a
    // string, the id included, stay as they are.
    const auto message = parseMessage(
        R"({"id" : "1e400","method":"ping","params":{"a":[1e400,2],"b":"-1e400","c":-9e999,)"
        R"("d":1e-400}})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->rawID, R"("1e400")");
    EXPECT_EQ(message->params, json::parse(R"({"a":[null,2],"b":"-1e400","c":null,"d":0.0})"));
}

TEST(MCPMessage, NestingCountsBracketsOutsideStrings) {
    // The object, the outer array and either inner value make 3. Brackets in strings do not count,
    // not even the one after the escaped quote, which leaves its string open.
    EXPECT_EQ(nestingDepth(R"({"a":"[[[[","b":[[1],{"c":"\"]"}]})"), 3u);
    EXPECT_EQ(nestingDepth("42"), 0u);
}

TEST(MCPMessage, ReplyPutsTheRawIdFirstAndKeepsSlashes) {
    // The 30-digit id goes out as given, since a number type would round it. Members come in
    // alphabetical order, so id precedes result here but follows error in the reply below.
    EXPECT_EQ(encodeReply("123456789012345678901234567890", {{"result", {{"path", "a/b"}}}}),
              "{\"id\":123456789012345678901234567890,\"jsonrpc\":\"2.0\","
              "\"result\":{\"path\":\"a/b\"}}\n");
    EXPECT_EQ(encodeReply("\"x\"", {{"error", errorObject(methodNotFound, "method not found: x")}}),
              "{\"error\":{\"code\":-32601,\"message\":\"method not found: x\"},\"id\":\"x\","
              "\"jsonrpc\":\"2.0\"}\n");
}

TEST(MCPMessage, ReplyWithTextThatIsNotUTF8StillGoesOut) {
    // The byte 0xff cannot occur in UTF-8, and the JSON library's default dump throws on it. The
    // reply carries the replacement character U+FFFD, bytes EF BF BD, in its place.
    const auto line = encodeReply("1", {{"result", {{"error", std::string("bad \xff byte")}}}});
    ASSERT_TRUE(line);
    const json decoded = json::parse(*line);
    EXPECT_EQ(decoded["result"]["error"], "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace kettle::MCPServer
