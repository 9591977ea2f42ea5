/*
 * Builds the two fixed texts a client gets: the JSON list of tools and the rules for agents. The
 * list is derived from the verb table behind queueVerbs(): a verb's arguments become its input
 * schema and its Answer picks its result schema, so a verb added to the table shows up here as
 * well. Result schemas are put together from small helpers, with `form` for one object shape and
 * `results` for a choice between success shapes and the shared error shape. Both texts are built
 * on first use and handed out by reference until the process ends.
 */
#include "mcp/mcp_tool_list.h"

#include <iterator>
#include <string_view>

#include "mcp/queue_verbs.h"

namespace kettle::MCPServer {

using nlohmann::json;

// The static is initialised once, even when several threads get here together, and lives until
// exit, so the reference stays valid. Schemas that use it take a copy.
const json& str() {
    static const json value = {{"type", "string"}};
    return value;
}

const json& num() {
    static const json value = {{"type", "number"}};
    return value;
}

const json& boolean() {
    static const json value = {{"type", "boolean"}};
    return value;
}

json schema(json properties, const std::vector<std::string>& required) {
    // A value that is not an object, such as the null of a default-constructed json, becomes {}
    // here, because `properties` in a JSON Schema has to be an object.
    if (!properties.is_object()) properties = json::object();
    return json{{"type", "object"}, {"properties", std::move(properties)}, {"required", required}};
}

namespace {

json tool(std::string_view name, std::string_view description, json inputSchema,
          json outputSchema) {
    return json{{"name", std::string(name)},
                {"description", std::string(description)},
                {"inputSchema", std::move(inputSchema)},
                {"outputSchema", std::move(outputSchema)}};
}

json typed(const char* type) {
    return {{"type", type}};
}

// For a member that may be there and hold null: `holder` gets {"type": ["string", "null"]}.
// Leaving a name out of `required` is a separate matter and lets the member be absent.
json nullable(const char* type) {
    return {{"type", json::array({type, "null"})}};
}

json listOf(json items) {
    return {{"type", "array"}, {"items", std::move(items)}};
}

/// An object form with these typed members, of which `required` must be there. Results may carry
/// more members than a form names: clients read the ones they know.
json form(json properties, const std::vector<std::string>& required) {
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", required}};
}

/// What every failed call returns, whatever the tool.
json errorForm() {
    return form({{"status", {{"const", "error"}}}, {"error", str()}}, {"status", "error"});
}

/// A result schema: one of the success forms, or the error form.
json results(std::vector<json> forms) {
    // The vector is taken by value, so the error form goes into this call's own copy. The root
    // states its type beside `anyOf` because MCP wants an object at the root of an output schema.
    forms.push_back(errorForm());
    return {{"type", "object"}, {"anyOf", std::move(forms)}};
}

/// The queue's answer about one request, in each of its states.
json responseMap() {
    // Members that must be there in every state. `note` and `incident` are added for every state
    // below too, but are not in this list and so may be missing.
    const std::vector<std::string> common = {"request_id", "agent",   "status",
                                             "device",     "minutes", "next"};
    // Adds the shared members to those of one state and puts the shared names ahead of the state's
    // own required ones: for "allocated" the list becomes request_id, agent, status, device,
    // minutes, next, udid.
    auto withCommon = [&](json status, json members, std::vector<std::string> required) {
        members["request_id"] = str();
        members["agent"] = str();
        members["status"] = std::move(status);
        members["device"] = listOf(str());
        members["minutes"] = num();
        members["next"] = str();
        members["note"] = str();
        members["incident"] = str();
        required.insert(required.begin(), common.begin(), common.end());
        return form(std::move(members), required);
    };
    const json integer = typed("integer");
    // The forms are told apart by `status`. The last one takes any string except the three states
    // above it and "error", so a "granted" answer without a lease_id matches no form instead of
    // slipping through the last. A new status with required members of its own needs a form here
    // and its name in that enum.
    return results({
        withCommon({{"const", "queued"}},
                   {{"position", integer},
                    {"estimated_wait_s", integer},
                    {"check_after_s", integer},
                    {"ttl_s", integer},
                    {"expires_at", str()}},
                   {"position", "check_after_s", "ttl_s", "expires_at"}),
        withCommon({{"const", "allocated"}},
                   {{"udid", str()}, {"name", str()}, {"claim_by", str()}}, {"udid"}),
        withCommon({{"const", "granted"}},
                   {{"lease_id", str()},
                    {"udid", str()},
                    {"name", str()},
                    {"remaining_s", integer},
                    {"lease_expires_at", str()},
                    {"extend_before_s", integer},
                    {"overtime_s", integer}},
                   {"lease_id", "udid", "remaining_s", "lease_expires_at", "extend_before_s"}),
        withCommon({{"type", "string"},
                    {"not", {{"enum", json::array({"queued", "allocated", "granted", "error"})}}}},
                   {{"ended_reason", str()}, {"next_agent", str()}}, {}),
    });
}

// Serves both as the whole answer of build_status and as the `builds` member of the overview,
// where queueStatus puts the same backend.builds() result.
json buildSummary() {
    const json integer = typed("integer");
    return form(
        {{"slots", integer},
         {"jobs_per_build", integer},
         {"running", integer},
         {"waiting", integer},
         {"builds", listOf(form({{"pid", integer}, {"command", str()}}, {"pid", "command"}))}},
        {"slots", "jobs_per_build", "running", "waiting", "builds"});
}

json overview() {
    const json integer = typed("integer");
    // The three nullable members are also not required, so a device without a holder may give null
    // for them or leave them out.
    const json device = form({{"udid", str()},
                              {"name", str()},
                              {"kind", str()},
                              {"type", str()},
                              {"state", str()},
                              {"holder", nullable("string")},
                              {"holder_status", nullable("string")},
                              {"remaining_s", nullable("integer")}},
                             {"udid", "name", "state"});
    const json waiting = form({{"request_id", str()},
                               {"agent", str()},
                               {"device", listOf(str())},
                               {"minutes", num()},
                               {"position", integer},
                               {"waited_s", integer},
                               {"drops_in_s", integer},
                               {"estimated_wait_s", nullable("integer")}},
                              {"request_id", "agent", "position"});
    // `figures` is described as an object and no further, so its members can vary without a change
    // here.
    const json incident = form({{"udid", str()},
                                {"name", str()},
                                {"at", str()},
                                {"cause", str()},
                                {"reason", str()},
                                {"figures", {{"type", "object"}}},
                                {"agent", str()},
                                {"request_id", str()}},
                               {"udid", "at", "cause", "reason"});
    // `incidents` and both memory figures may be missing. `builds` is required because queueStatus
    // sets it on every answer.
    return form({{"cap", integer},
                 {"booted", integer},
                 {"memory_free_pct", nullable("integer")},
                 {"memory_floor_pct", integer},
                 {"devices", listOf(device)},
                 {"queue", listOf(waiting)},
                 {"incidents", listOf(incident)},
                 {"builds", buildSummary()}},
                {"cap", "booted", "devices", "queue", "builds"});
}

json pool() {
    const json device =
        form({{"udid", str()}, {"name", str()}, {"created", boolean()}}, {"udid", "name"});
    // initPool writes this "ok" itself around the backend's list. The constant keeps the form
    // apart from the error form.
    return form({{"status", {{"const", "ok"}}}, {"pool", listOf(device)}}, {"status", "pool"});
}

// The switch has no default label, so a compiler that checks enums can point out a type without a
// case.
json property(const VerbArgument& argument) {
    switch (argument.type) {
        case ArgumentType::text:
            return str();
        case ArgumentType::number:
            // Both bounds at 0 stand for no bounds and give the plain number schema; `minutes`,
            // with 1 and 240, gets both limits.
            if (argument.minimum == 0 && argument.maximum == 0) return num();
            return {
                {"type", "number"}, {"minimum", argument.minimum}, {"maximum", argument.maximum}};
        case ArgumentType::flag:
            return boolean();
        case ArgumentType::object:
            // Called without a check, so an argument of this type has to bring an objectSchema, as
            // `warm` does with warmSchema.
            return argument.objectSchema();
        case ArgumentType::devices:
            // A client may send one device name or a list of them. The default is the fallback
            // text as written, "iphone" for request_simulator.
            return {{"anyOf",
                     json::array({{{"type", "string"}}, {{"type", "array"}, {"items", str()}}})},
                    {"default", std::string(argument.fallback)}};
    }
    // Reached when no case matched; an empty schema accepts any value.
    return json::object();
}

// `required` keeps the table's order, but nlohmann::json sorts object keys, so the properties of
// request_simulator come out as agent, boot, device, minutes, purpose.
json inputSchema(const QueueVerb& verb) {
    json properties = json::object();
    std::vector<std::string> required;
    for (const auto& argument : verb.arguments) {
        // Arguments for the shell alone stay hidden from clients: init_pool shows spec and warm,
        // but not cap, parked or hand_on.
        if (!argument.inTool) continue;
        properties[std::string(argument.name)] = property(argument);
        if (argument.required) required.emplace_back(argument.name);
    }
    return schema(std::move(properties), required);
}

// The schema has to fit what the verb's handler returns, and the Answer in the verb table is what
// ties the two together.
json outputSchema(Answer answer) {
    switch (answer) {
        case Answer::request:
            return responseMap();
        case Answer::overview:
            return results({overview()});
        case Answer::builds:
            return results({buildSummary()});
        case Answer::pool:
            return results({pool()});
    }
    return json::object();
}

json makeTools() {
    json list = json::array();
    for (const auto& verb : queueVerbs()) {
        list.push_back(
            tool(verb.tool, verb.description, inputSchema(verb), outputSchema(verb.answer)));
    }
    return list;
}

std::string makeInstructions() {
    // Each array element is one line of the text. Neighbouring literals without a comma between
    // them join into one element, so a comma lost after a rule would run it into the next. The
    // tool and member names quoted here are plain text and have to follow a rename in the verb
    // table or the result forms.
    const char* lines[] = {
        "Kettle shares a pool of iOS simulators between every agent on this Mac, and queues "
        "Xcode builds. Follow these rules:",
        "",
        "1. One simulator per agent. Use a stable `agent` name (your worktree or session name) "
        "on every call.",
        "2. Ask for a time. request_simulator(agent, minutes, device) asks for one simulator of "
        "that kind (\"iphone\", \"ipad\", or an exact device type such as \"iPhone Duo\") for "
        "that many minutes. You are either granted one now, with a udid, or put in the queue.",
        "3. If you are queued, check in. Call wait_for_simulator(request_id), which holds the "
        "call open and returns the moment it is your turn, or check_request(request_id) before "
        "`check_after_s`. A request that is not checked in on before `expires_at` is dropped. "
        "cancel_request if you stop needing it.",
        "4. Use only your udid: xcodebuild -destination 'id=<udid>', the Xcode MCP server's "
        "destination, rocketsim --udid <udid>. Never create, clone, boot or shut down any other "
        "simulator.",
        "5. Your turn lasts the minutes you asked for. Call extend_lease(lease_id, minutes) "
        "before `lease_expires_at` if you need longer. When the time is up and another agent is "
        "waiting, your turn ends: the simulator is wiped and handed to them, and your next call "
        "says your turn is over.",
        "6. Tell Kettle when you are done for now: release_simulator(lease_id). Don't hold a "
        "simulator while you read code or wait on something else; ask again when you next need "
        "one.",
        "7. Builds queue by themselves: call `xcodebuild` and `swift` by name and Kettle's gate "
        "admits, caps and lowers their priority. A build may print \"kettle: … queued\" while it "
        "waits. Exit 75 means no slot came free in time: retry later, it is not a build failure. "
        "build_status shows what holds the slots.",
        "",
        "Kettle's build gate refuses an xcodebuild whose -destination names a pool simulator "
        "that another agent holds (exit 1, \"kettle: <udid> (<name>) is held by <agent> until "
        "<time>\"). A build is yours when it runs under the program that started this server, "
        "or when the variable KETTLE_AGENT holds your agent name.",
    };
    std::string text;
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        // The break goes in front of each line but the first, so 11 elements give 10 breaks and
        // the text does not end in a newline.
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

}  // namespace

const json& tools() {
    static const json list = makeTools();
    return list;
}

const std::string& instructions() {
    static const std::string text = makeInstructions();
    return text;
}

}  // namespace kettle::MCPServer
