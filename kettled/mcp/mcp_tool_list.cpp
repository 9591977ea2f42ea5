#include "mcp/mcp_tool_list.h"

#include <iterator>

namespace kettle::MCPServer {

using nlohmann::json;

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
    if (!properties.is_object()) properties = json::object();
    return json{{"type", "object"}, {"properties", std::move(properties)}, {"required", required}};
}

namespace {

json tool(const char* name, const char* description, json inputSchema, json outputSchema) {
    return json{{"name", name},
                {"description", description},
                {"inputSchema", std::move(inputSchema)},
                {"outputSchema", std::move(outputSchema)}};
}

json typed(const char* type) {
    return {{"type", type}};
}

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
    forms.push_back(errorForm());
    return {{"type", "object"}, {"anyOf", std::move(forms)}};
}

/// The queue's answer about one request, in each of its states.
json responseMap() {
    const std::vector<std::string> common = {"request_id", "agent",   "status",
                                             "device",     "minutes", "next"};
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
    const json incident = form({{"udid", str()},
                                {"name", str()},
                                {"at", str()},
                                {"cause", str()},
                                {"reason", str()},
                                {"figures", {{"type", "object"}}},
                                {"agent", str()},
                                {"request_id", str()}},
                               {"udid", "at", "cause", "reason"});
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
    return form({{"status", {{"const", "ok"}}}, {"pool", listOf(device)}}, {"status", "pool"});
}

/// What a pool keeps booted between turns; left out, every turn ends with a shutdown.
json warmSchema() {
    return {{"type", "object"},
            {"description",
             "Optional: keep simulators booted between turns. handOn: a turn that ends while "
             "an agent waits is wiped and handed on without a reboot; parked: up to this many "
             "wiped simulators nobody waits for stay booted with their processes stopped."},
            {"properties",
             {{"handOn", boolean()},
              {"parked", {{"type", "integer"}, {"minimum", 0}, {"maximum", 32}}}}}};
}

/// The minutes of a turn, as the queue takes them.
json minutes() {
    return {{"type", "number"}, {"minimum", 1}, {"maximum", 240}};
}

json makeTools() {
    const json device = {
        {"anyOf", json::array({{{"type", "string"}}, {{"type", "array"}, {"items", str()}}})},
        {"default", "iphone"}};
    json list = json::array();
    list.push_back(tool(
        "request_simulator",
        "Ask for one simulator for `minutes` minutes (1-240). Granted now (status \"granted\", "
        "with udid, lease_id and lease_expires_at) or queued (status \"queued\", with position, "
        "estimated_wait_s, check_after_s and expires_at). `device` is \"iphone\", \"ipad\", an "
        "exact device type such as \"iPhone Duo\", or a list of acceptable ones. One simulator "
        "per agent: asking again returns the request you already have. Boots the simulator on "
        "grant unless boot=false.",
        schema({{"agent", str()},
                {"minutes", minutes()},
                {"device", device},
                {"purpose", str()},
                {"boot", boolean()}},
               {"agent", "minutes"}),
        responseMap()));
    list.push_back(tool(
        "wait_for_simulator",
        "Hold the call open until it is your turn (returns status \"granted\" with the udid) or "
        "until max_wait_seconds pass (returns status \"queued\" with fresh check_after_s and "
        "expires_at; call it again). Waiting counts as checking in. Keep max_wait_seconds under "
        "your client's tool timeout; 45 is safe for most.",
        schema({{"request_id", str()}, {"max_wait_seconds", num()}, {"boot", boolean()}},
               {"request_id"}),
        responseMap()));
    list.push_back(tool(
        "check_request",
        "Check in on a request. With still_needed=true it confirms you are still waiting "
        "(resetting its expiry), claims a simulator that is being held for you, and returns the "
        "current status and the next check-in time. With still_needed=false it cancels the "
        "request.",
        schema({{"request_id", str()}, {"still_needed", boolean()}, {"boot", boolean()}},
               {"request_id"}),
        responseMap()));
    list.push_back(tool("cancel_request",
                        "Leave the queue, or decline a simulator that is being held for you.",
                        schema({{"request_id", str()}}, {"request_id"}), responseMap()));
    list.push_back(
        tool("extend_lease",
             "Add minutes (1-240) to your turn. Call it before lease_expires_at; "
             "after that, the simulator goes to the next waiting agent.",
             schema({{"lease_id", str()}, {"minutes", minutes()}}, {"lease_id", "minutes"}),
             responseMap()));
    list.push_back(
        tool("release_simulator",
             "Hand your simulator back as soon as you are done for now. Uninstalls the apps you "
             "installed, resets the keychain, shuts it down and clears its wallpaper cache, then "
             "offers it to the next agent. keep_apps=true skips the uninstall and keychain reset.",
             schema({{"lease_id", str()}, {"keep_apps", boolean()}}, {"lease_id"}), responseMap()));
    list.push_back(
        tool("lease_status",
             "How long your turn has left, or, if it is over, why and who has the simulator now.",
             schema({{"lease_id", str()}}, {"lease_id"}), responseMap()));
    list.push_back(tool("queue_status",
                        "Every pool simulator with its holder and time left, the queue with "
                        "positions, waits and expiries, and the builds holding Kettle's build "
                        "slots. Read-only.",
                        schema(json::object(), {}), results({overview()})));
    list.push_back(tool("build_status",
                        "The builds holding Kettle's build slots and how many are queued, with "
                        "the slot and compile-task limits. Read-only.",
                        schema(json::object(), {}), results({buildSummary()})));
    list.push_back(tool(
        "init_pool",
        "Create the pool if it does not exist: devices named \"Harbor <type> <n>\", each on the "
        "newest installed iOS runtime that supports its type. Running it again adopts existing "
        "pool devices rather than making new ones. Example spec: "
        "\"iphone:5,ipad:2,iPhone Duo:1\".",
        schema({{"spec", str()}, {"warm", warmSchema()}}, {}), results({pool()})));
    return list;
}

std::string makeInstructions() {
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
    };
    std::string text;
    for (std::size_t i = 0; i < std::size(lines); ++i) {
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
