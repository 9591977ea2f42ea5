/*
 * Runs one tool call for an MCP client. call() makes a backend, finds the tool's handler by name
 * and runs it; the handler reads its arguments from the client's JSON, hands them to the backend
 * and returns the backend's answer as JSON. Nothing is kept between calls, as the backend comes
 * from the factory each time. Errors leave as exceptions, and call() turns standard ones that are
 * not a UserError into one.
 */
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

#include "base/failure_text.h"
#include "base/user_error.h"
#include "mcp/mcp_arguments.h"
#include "mcp/mcp_tool_backend.h"
#include "sim/queue_home.h"

namespace kettle::MCPServer {

using nlohmann::json;

namespace {

using Handler = json (*)(ToolBackend&, const json&);

// A literal name and a plain function pointer, which lets toolTable be constexpr.
struct Tool {
    const char* name;
    Handler run;
};

// Each argument is read in its own statement, so that the first wrong one in the schema's order
// is the one the agent hears about.

json requestSimulator(ToolBackend& backend, const json& args) {
    auto agent = requiredText(args, "agent");
    // Unlike `agent`, this is not read as required: 0 is the fallback, and its range is not
    // checked here.
    const double minutes = number(args, "minutes", 0);
    auto device = deviceList(args, "device");
    auto purpose = text(args, "purpose", "");
    const bool boot = flag(args, "boot", true);
    return backend.request(agent, minutes, device, purpose, boot);
}

json waitForSimulator(ToolBackend& backend, const json& args) {
    auto id = requiredText(args, "request_id");
    const double maxWait = number(args, "max_wait_seconds", 45);
    const bool boot = flag(args, "boot", true);
    return backend.wait(id, maxWait, boot);
}

json checkRequest(ToolBackend& backend, const json& args) {
    auto id = requiredText(args, "request_id");
    const bool stillNeeded = flag(args, "still_needed", true);
    const bool boot = flag(args, "boot", true);
    return backend.check(id, stillNeeded, boot);
}

json cancelRequest(ToolBackend& backend, const json& args) {
    return backend.cancel(requiredText(args, "request_id"));
}

json extendLease(ToolBackend& backend, const json& args) {
    auto id = requiredText(args, "lease_id");
    // The id was read in the statement before, so its error comes first. As two arguments of one
    // call their order would be unspecified in C++.
    return backend.extend(id, number(args, "minutes", 0));
}

json releaseSimulator(ToolBackend& backend, const json& args) {
    auto id = requiredText(args, "lease_id");
    return backend.release(id, flag(args, "keep_apps", false));
}

json leaseStatus(ToolBackend& backend, const json& args) {
    return backend.status(requiredText(args, "lease_id"));
}

json queueStatus(ToolBackend& backend, const json&) {
    json overview = backend.overview();
    // Setting a string key on an array or a plain value throws, so an answer that is not an object
    // is replaced by an empty one and the builds are still reported.
    if (!overview.is_object()) overview = json::object();
    overview["builds"] = backend.builds();
    return overview;
}

json buildStatus(ToolBackend& backend, const json&) {
    return backend.builds();
}

/// The optional `warm` object: {"handOn": bool, "parked": 0…maxParked}.
std::optional<PoolWarm> warmSetting(const json& args) {
    // contains() has to come before the lookup: on a const json, [] with a missing key is
    // undefined behaviour.
    if (!args.is_object() || !args.contains("warm") || args["warm"].is_null()) return std::nullopt;
    const json& warm = args["warm"];
    if (!warm.is_object()) throw UserError("warm must be an object");
    const double parked = number(warm, "parked", 0);
    // Written as a negated range so that NaN, which fails every comparison, is refused too. 2
    // passes and 2.5 does not, and the cast below only sees a whole number in range.
    if (!(parked >= 0 && parked <= PoolWarm::maxParked && std::trunc(parked) == parked)) {
        throw UserError("warm.parked must be a whole number from 0 to " +
                        std::to_string(PoolWarm::maxParked));
    }
    return PoolWarm{.handOn = flag(warm, "handOn", false), .parked = static_cast<int64_t>(parked)};
}

json initPool(ToolBackend& backend, const json& args) {
    auto spec = text(args, "spec", "iphone:6,ipad:2");
    const auto warm = warmSetting(args);
    return json{{"status", "ok"},
                {"pool", warm ? backend.initPool(spec, warm) : backend.initPool(spec)}};
}

/// Sorted by name, so that a lookup is a binary search; the list order clients see is the
/// tool list's.
constexpr Tool toolTable[] = {
    {"build_status", buildStatus},
    {"cancel_request", cancelRequest},
    {"check_request", checkRequest},
    {"extend_lease", extendLease},
    {"init_pool", initPool},
    {"lease_status", leaseStatus},
    {"queue_status", queueStatus},
    {"release_simulator", releaseSimulator},
    {"request_simulator", requestSimulator},
    {"wait_for_simulator", waitForSimulator},
};

}  // namespace

json call(const BackendFactory& makeBackend, const std::string& name, const json& arguments) {
    try {
        // Made before the lookup, so without a queue even an unknown tool name gets the queue's
        // message.
        auto backend = makeBackend();
        if (!backend) throw UserError("the queue is not available");
        const auto* end = std::end(toolTable);
        // The search stops at the first name not less than the wanted one, so a miss can land on a
        // neighbour: "foo" stops at init_pool. That is why the name is compared again, after the
        // test for the end, which must not be dereferenced. An entry put out of order in the table
        // may not be found.
        const auto* found = std::lower_bound(std::begin(toolTable), end, name,
                                             [](const Tool& tool, const std::string& wanted) {
                                                 return std::string_view(tool.name) < wanted;
                                             });
        if (found == end || name != found->name) throw UserError("unknown tool " + name);
        return found->run(*backend, arguments);
    } catch (const UserError&) {
        throw;
    } catch (const std::exception& failure) {
        // A library's own text is not for agents: they read what failed, and where.
        throw UserError(failureText(failure, queueHome()));
    }
}

}  // namespace kettle::MCPServer
