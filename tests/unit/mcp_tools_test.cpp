/*
 * Checks the MCP tools from the arguments a client sends to the queue operation they reach, along
 * with the published tool list and the table of shell verbs. Calls go through call(), which gets
 * its backend from a factory; Fixture supplies a RecordingBackend that writes each queue operation
 * to a shared log instead of running it. Fixture::reached returns that log or the error text, so
 * one table can expect either. Other tests use factories that throw, to see which failures reach
 * the agent and in what words. The tool list and the instructions are compared with golden files,
 * and the argument readers are also tested directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/user_error.h"
#include "golden.h"
#include "mcp/mcp_arguments.h"
#include "mcp/mcp_tool_backend.h"
#include "mcp/mcp_tool_list.h"
#include "mcp/queue_verbs.h"
#include "sim/queue_home.h"

namespace kettle::MCPServer {
namespace {

using nlohmann::json;

/// Records the operation each call reached and the values it was given.
class RecordingBackend final : public ToolBackend {
  public:
    // The backend keeps a reference, so the log must outlive it; in exchange, the log can still be
    // read once the backend is gone.
    explicit RecordingBackend(json& log) : log_(log) {}

    json request(const std::string& agent, double minutes, const std::vector<std::string>& device,
                 const std::string& purpose, bool boot) override {
        return record({"request", agent, minutes, device, purpose, boot});
    }
    json wait(const std::string& id, double maxWait, bool boot) override {
        return record({"wait", id, maxWait, boot});
    }
    json check(const std::string& id, bool stillNeeded, bool boot) override {
        return record({"check", id, stillNeeded, boot});
    }
    json cancel(const std::string& id) override { return record({"cancel", id}); }
    json extend(const std::string& id, double minutes) override {
        return record({"extend", id, minutes});
    }
    json release(const std::string& id, bool keepApps) override {
        return record({"release", id, keepApps});
    }
    json status(const std::string& id) override { return record({"status", id}); }
    // The overview and the builds are fixed answers and leave the log alone, so reached gives null
    // for a tool that only reads them.
    json overview() override { return {{"cap", 8}, {"devices", json::array()}}; }
    json builds() override { return {{"slots", 1}, {"running", 0}}; }
    json initPool(const std::string& spec, std::optional<int64_t> cap,
                  const std::optional<PoolWarm>& warm) override {
        json operation{"initPool", spec};
        // Values that were not given are left out instead of logged as null: a plain init_pool
        // records two elements, and one with an empty warm object records three.
        if (cap) operation.push_back(*cap);
        if (warm) operation.push_back(toJSON(*warm));
        record(operation);
        // The answer is a list of devices and not the status object record returns, so record is
        // called only for the log.
        return json::array({{{"udid", "U1"}, {"name", "Harbor iPhone 1"}, {"created", true}}});
    }

  private:
    json record(json operation) {
        // The log holds the latest operation only; a second one in the same call would replace the
        // first.
        log_ = operation;
        return {{"status", "queued"}};
    }
    json& log_;
};

struct Fixture {
    json log;
    // The lambda holds this, so a copied Fixture would still write to the log of the original.
    BackendFactory factory = [this] { return std::make_unique<RecordingBackend>(log); };

    /// The operation a call reached, or its error text.
    json reached(const std::string& name, const std::string& arguments) {
        // Clearing the log first keeps an operation of an earlier call from passing for the result
        // of this one.
        log = nullptr;
        try {
            call(factory, name, json::parse(arguments));
        } catch (const std::exception& error) {
            // The text becomes a JSON string, while recorded operations are arrays, so the two
            // cannot be confused. A mistake in the test's own arguments text would also show up
            // here, as a parse error.
            return error.what();
        }
        return log;
    }
};

TEST(MCPTools, ArgumentsReachTheirOperation) {
    // The rows cover the defaults as well as the values. Null counts as not given, so null minutes
    // become 0.0 and a null device becomes a list holding iphone. A single device turns into a
    // list of one, the text 30 into a number, and numbers serve as flags, where 2 means true. An
    // empty agent is as missing as an absent one.
    const struct {
        std::string tool;
        std::string arguments;
        json expected;
    } cases[] = {
        {"request_simulator",
         R"({"agent":"a","minutes":30})",
         {"request", "a", 30.0, json::array({"iphone"}), "", true}},
        {"request_simulator",
         R"({"agent":"a","minutes":"30","device":"ipad","purpose":"ui"})",
         {"request", "a", 30.0, json::array({"ipad"}), "ui", true}},
        {"request_simulator",
         R"({"agent":"a","minutes":1,"device":["iPhone Duo","iphone"],"boot":0})",
         {"request", "a", 1.0, json::array({"iPhone Duo", "iphone"}), "", false}},
        {"request_simulator",
         R"({"agent":"a","minutes":null,"device":null,"purpose":null,"boot":null})",
         {"request", "a", 0.0, json::array({"iphone"}), "", true}},
        {"request_simulator", R"({"minutes":30})", "a required argument is missing"},
        {"request_simulator", R"({"agent":"","minutes":30})", "a required argument is missing"},
        {"wait_for_simulator", R"({"request_id":"r"})", {"wait", "r", 45.0, true}},
        {"wait_for_simulator",
         R"({"request_id":"r","max_wait_seconds":"5","boot":false})",
         {"wait", "r", 5.0, false}},
        {"check_request", R"({"request_id":"r"})", {"check", "r", true, true}},
        {"check_request",
         R"({"request_id":"r","still_needed":false,"boot":2})",
         {"check", "r", false, true}},
        {"cancel_request", R"({"request_id":"r"})", {"cancel", "r"}},
        {"extend_lease", R"({"lease_id":"l","minutes":10})", {"extend", "l", 10.0}},
        {"extend_lease", R"({"lease_id":"l"})", {"extend", "l", 0.0}},
        {"release_simulator", R"({"lease_id":"l"})", {"release", "l", false}},
        {"release_simulator", R"({"lease_id":"l","keep_apps":1})", {"release", "l", true}},
        {"lease_status", R"({"lease_id":"l"})", {"status", "l"}},
        {"init_pool", R"({})", {"initPool", "iphone:6,ipad:2"}},
        {"init_pool", R"({"spec":"iphone:1"})", {"initPool", "iphone:1"}},
        {"init_pool",
         R"({"spec":"iphone:1","warm":{"handOn":true,"parked":"2"}})",
         {"initPool", "iphone:1", {{"handOn", true}, {"parked", 2}}}},
        {"init_pool",
         R"({"warm":{}})",
         {"initPool", "iphone:6,ipad:2", {{"handOn", false}, {"parked", 0}}}},
        {"foo", R"({})", "unknown tool foo"},
        {"", R"({})", "unknown tool "},
    };
    // One Fixture serves all rows, which works because reached clears the log before each call.
    Fixture fixture;
    for (const auto& c : cases) {
        EXPECT_EQ(fixture.reached(c.tool, c.arguments), c.expected) << c.tool << " " << c.arguments;
    }
}

// A value of a type the schema does not allow is never read as the default: a mistyped flag or
// spec would otherwise uninstall apps or grow the pool. Nothing reaches the queue.
TEST(MCPTools, AnArgumentOfTheWrongTypeIsAnErrorNamingIt) {
    // Text may stand for a number but not for a flag: minutes accepts 30 in quotes, while
    // keep_apps refuses even the word true in quotes. For parked, 33 is just past the upper bound
    // of 32 and 1.5 is not whole. A list of devices is refused as a whole when one element is not
    // a string.
    const struct {
        std::string tool;
        std::string arguments;
        std::string error;
    } cases[] = {
        {"init_pool", R"({"spec":42})", "spec must be a string"},
        {"init_pool", R"({"warm":true})", "warm must be an object"},
        {"init_pool", R"({"warm":{"parked":33}})",
         "warm.parked must be a whole number from 0 to 32"},
        {"init_pool", R"({"warm":{"parked":1.5}})",
         "warm.parked must be a whole number from 0 to 32"},
        {"init_pool", R"({"warm":{"handOn":"yes"}})", "handOn must be a boolean"},
        {"release_simulator", R"({"lease_id":"l","keep_apps":"yes"})",
         "keep_apps must be a boolean"},
        {"release_simulator", R"({"lease_id":"l","keep_apps":"true"})",
         "keep_apps must be a boolean"},
        {"request_simulator", R"({"agent":"a","minutes":"thirty"})", "minutes must be a number"},
        {"request_simulator", R"({"agent":"a","minutes":[5]})", "minutes must be a number"},
        {"request_simulator", R"({"agent":"a","minutes":5,"device":42})",
         "device must be a string or a list of strings"},
        {"request_simulator", R"({"agent":"a","minutes":5,"device":["ipad",1]})",
         "device must be a string or a list of strings"},
        {"request_simulator", R"({"agent":"a","minutes":5,"purpose":7})",
         "purpose must be a string"},
        {"request_simulator", R"({"agent":"a","minutes":5,"boot":"false"})",
         "boot must be a boolean"},
        {"request_simulator", R"({"agent":7,"minutes":5})", "agent must be a string"},
        // The first wrong argument in the schema's order is the one named.
        {"request_simulator", R"({"agent":"a","minutes":"x","device":1})",
         "minutes must be a number"},
        {"check_request", R"({"request_id":"r","still_needed":"maybe"})",
         "still_needed must be a boolean"},
        {"wait_for_simulator", R"({"request_id":"r","max_wait_seconds":"soon"})",
         "max_wait_seconds must be a number"},
        {"wait_for_simulator", R"({"request_id":"r","max_wait_seconds":"inf"})",
         "max_wait_seconds must be a number"},
        {"cancel_request", R"({"request_id":7})", "request_id must be a string"},
        {"extend_lease", R"({"lease_id":{},"minutes":5})", "lease_id must be a string"},
    };
    Fixture fixture;
    for (const auto& c : cases) {
        // An operation that went through would be an array here and not the error text, so
        // equality also shows that none was recorded.
        EXPECT_EQ(fixture.reached(c.tool, c.arguments), c.error) << c.tool << " " << c.arguments;
    }
}

TEST(MCPTools, ReadOnlyToolsAndThePoolAnswerTheirMaps) {
    Fixture fixture;
    // The answer joins two backend calls: the members of overview() stay at the top level, and the
    // result of builds() is placed beside them under builds.
    EXPECT_EQ(call(fixture.factory, "queue_status", json::object()),
              json::parse(R"({"cap":8,"devices":[],"builds":{"slots":1,"running":0}})"));
    EXPECT_EQ(call(fixture.factory, "build_status", json::object()),
              json::parse(R"({"slots":1,"running":0})"));
    // The backend's bare list is wrapped under pool, next to a status of ok, so the tool answers
    // with an object.
    EXPECT_EQ(call(fixture.factory, "init_pool", json::object()),
              json::parse(R"({"status":"ok","pool":[{"udid":"U1","name":"Harbor iPhone 1",)"
                          R"("created":true}]})"));
}

TEST(MCPTools, AQueueThatCannotBeBuiltFailsEveryTool) {
    const BackendFactory broken = []() -> std::unique_ptr<ToolBackend> {
        throw UserError("unable to open database file");
    };
    for (const auto& tool : tools()) {
        EXPECT_THROW(call(broken, tool["name"], json::object()), UserError) << tool["name"];
    }
}

TEST(MCPTools, ALibrarysFailureReachesTheAgentInKettlesWords) {
    // Three kinds of library failure: a file system error that carries a path, a JSON error, and
    // running out of memory. In the second, parse already throws on the unfinished object, so the
    // conversion to int is never reached.
    const std::vector<std::function<void()>> failures = {
        [] {
            throw std::filesystem::filesystem_error(
                "cannot create directories", "/x/harbor/leases",
                std::make_error_code(std::errc::not_a_directory));
        },
        [] { (void)json::parse("{").get<int>(); },
        [] { throw std::bad_alloc(); },
    };
    for (const auto& fail : failures) {
        const BackendFactory failing = [&]() -> std::unique_ptr<ToolBackend> {
            fail();
            // Not reached, because each failure above throws; the lambda's return type still needs
            // a value here.
            return nullptr;
        };
        try {
            call(failing, "queue_status", json::object());
            // Reached only when call returned normally. An exception of another type passes the
            // handler below and fails the test as well.
            ADD_FAILURE() << "no failure";
        } catch (const UserError& error) {
            const std::string text = error.what();
            EXPECT_EQ(text.find("filesystem error"), std::string::npos) << text;
            EXPECT_EQ(text.find("json.exception"), std::string::npos) << text;
            EXPECT_EQ(text.find("bad_alloc"), std::string::npos) << text;
            // The message must name a place the user can look at: the path from the file system
            // error, or else the queue's home directory.
            EXPECT_TRUE(text.find("/x/harbor/leases") != std::string::npos ||
                        text.find(queueHome().string()) != std::string::npos)
                << text;
        }
    }
}

TEST(MCPTools, EveryListedToolIsServed) {
    Fixture fixture;
    std::set<std::string> names;
    for (const auto& tool : tools()) {
        const std::string name = tool["name"];
        names.insert(name);
        // The same three ids go to each tool, needed or not. The outcome may be an operation, null
        // or another error, since only the unknown tool text would show that a listed name has no
        // handler.
        const json result =
            fixture.reached(name, R"({"agent":"a","request_id":"r","lease_id":"l"})");
        EXPECT_NE(result, "unknown tool " + name);
        EXPECT_EQ(tool["inputSchema"]["type"], "object") << name;
        // The tool is const here, and the JSON library's const index operator must not be given an
        // absent key. Each input schema therefore needs a required member, if only an empty list.
        for (const auto& required : tool["inputSchema"]["required"]) {
            EXPECT_TRUE(tool["inputSchema"]["properties"].contains(required)) << name;
        }
    }
    // The set drops duplicates, so equal sizes mean that no two tools share a name.
    EXPECT_EQ(names.size(), tools().size());
}

// The tool list as clients read it (names, order, descriptions, schemas) is the owner's text.
TEST(MCPToolList, IsTheGoldenList) {
    EXPECT_TRUE(testing::matchesGolden("mcp-tools.json", tools().dump(2) + "\n"));
    // Equal addresses show that tools() hands out one list and does not build a new one for each
    // call, so references into it stay usable from call to call.
    EXPECT_EQ(&tools(), &tools());
}

// A verb added to the table reaches both ways in: the shell gives every argument a tool
// requires, and an option names its word.
TEST(QueueVerbs, EveryRequiredArgumentOfAShellWordHasAShellForm) {
    for (const auto& verb : queueVerbs()) {
        // An empty shell word marks a verb that only the tools offer, so the rules for shell forms
        // do not apply to it.
        if (verb.shellWord.empty()) continue;
        // Comparing addresses requires the very entry of the table. If two verbs shared a word,
        // the lookup could return only one of them and the other would fail here.
        EXPECT_EQ(verbOfShellWord(verb.shellWord), &verb);
        for (const auto& argument : verb.arguments) {
            // Only a required argument must have a shell form; an optional one may be left to the
            // tool.
            EXPECT_TRUE(!argument.required || argument.shell != ShellForm::none)
                << verb.tool << " " << argument.name;
            // The rule holds in both directions: an operand or an argument without a shell form
            // must have no option name, and an argument of another form must have one.
            EXPECT_EQ(argument.option.empty(),
                      argument.shell == ShellForm::none || argument.shell == ShellForm::operand)
                << verb.tool << " " << argument.name;
        }
    }
}

// Every tool says what it returns, its error form included; results may gain members, so no
// schema closes an object.
TEST(MCPToolList, EveryToolDescribesItsResultsOpenly) {
    // The comparison below is exact, so a further member in a tool's error form, even a
    // description, would fail it.
    const json errorForm = json::parse(R"({"type":"object","required":["status","error"],
        "properties":{"status":{"const":"error"},"error":{"type":"string"}}})");
    for (const auto& tool : tools()) {
        const json& output = tool["outputSchema"];
        EXPECT_EQ(output["type"], "object") << tool["name"];
        ASSERT_TRUE(output["anyOf"].is_array()) << tool["name"];
        // The error form has to come last; whatever a tool returns on success belongs before it in
        // anyOf.
        EXPECT_EQ(output["anyOf"].back(), errorForm) << tool["name"];
        // Searching the printed schema finds the word at any depth, without walking through nested
        // objects.
        EXPECT_EQ(output.dump().find("additionalProperties"), std::string::npos) << tool["name"];
    }
    // The tools are picked by position, so a change in the order of the list affects this check
    // too. Both must describe minutes identically, text included.
    EXPECT_EQ(tools()[4]["inputSchema"]["properties"]["minutes"],
              tools()[0]["inputSchema"]["properties"]["minutes"]);
}

// The rules an agent is given on connecting: the numbered rules, then the build gate's guard.
TEST(MCPToolList, InstructionsAreTheGoldenText) {
    EXPECT_TRUE(testing::matchesGolden("mcp-instructions.txt", instructions() + "\n"));
}

TEST(MCPArguments, NumbersAndFlagsInTheFormsClientsSend) {
    // The largest unsigned 64-bit value has no exact double, but both sides round to the same one,
    // 2 to the power 64. In text, a leading plus, an exponent and a missing leading zero are all
    // fine: -2.5e1 reads as -25. Null gives the fallback, 99.
    const struct {
        json value;
        double number;
    } numbers[] = {
        {30, 30},        {2.5, 2.5},
        {-1, -1},        {18446744073709551615u, 18446744073709551615.0},
        {"30", 30},      {"+30", 30},
        {"-2.5e1", -25}, {".5", 0.5},
        {nullptr, 99},
    };
    for (const auto& c : numbers) {
        EXPECT_EQ(number(json{{"n", c.value}}, "n", 99), c.number) << c.value;
    }
    EXPECT_EQ(number(json::object(), "n", 99), 99);
    // Text must be a decimal number from its first character to its last: a blank in front, a unit
    // behind, hexadecimal, nan and values past the range of a double are refused. Falling back to
    // 99 would hide the client's mistake, so these throw.
    for (const json& bad : {json("thirty"), json(" 30"), json("30s"), json("0x10"), json("nan"),
                            json("1e400"), json(""), json(true), json::array({1})}) {
        EXPECT_THROW(number(json{{"n", bad}}, "n", 99), UserError) << bad;
    }

    // Any number except zero is true, negative and fractional ones included. The fallback is true
    // in these calls, which is why null reads as true.
    const struct {
        json value;
        bool flag;
    } flags[] = {
        {true, true}, {false, false}, {1, true},  {0, false},
        {0.0, false}, {2.5, true},    {-1, true}, {nullptr, true},
    };
    for (const auto& c : flags) {
        EXPECT_EQ(flag(json{{"f", c.value}}, "f", true), c.flag) << c.value;
    }
    // Text is refused whatever it says, the empty string included, so that no spelling of a flag
    // has to be guessed.
    for (const json& bad : {json("true"), json("no"), json(""), json::object()}) {
        EXPECT_THROW(flag(json{{"f", bad}}, "f", true), UserError) << bad;
    }
}

TEST(MCPArguments, ARequiredTextIsMissingOrOfTheWrongType) {
    EXPECT_EQ(requiredText(json{{"id", "abc"}}, "id"), "abc");
    // Null, empty text and an absent member all count as missing, as do arguments that are not an
    // object at all. A value of another type gets its own message, which names the argument.
    const struct {
        json arguments;
        std::string error;
    } cases[] = {
        {json::object(), "a required argument is missing"},
        {json{{"id", nullptr}}, "a required argument is missing"},
        {json{{"id", ""}}, "a required argument is missing"},
        {json::array(), "a required argument is missing"},
        {json{{"id", 5}}, "id must be a string"},
        {json{{"id", json::array({"a"})}}, "id must be a string"},
    };
    for (const auto& c : cases) {
        try {
            requiredText(c.arguments, "id");
            // A call that returns is the failure here, and printing the arguments tells which row
            // it was.
            ADD_FAILURE() << c.arguments;
        } catch (const UserError& error) {
            EXPECT_EQ(error.description, c.error) << c.arguments;
        }
    }
}

}  // namespace
}  // namespace kettle::MCPServer
