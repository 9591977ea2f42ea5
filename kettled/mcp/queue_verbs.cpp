/*
 * Holds the table of queue verbs, which describes each verb once for both MCP clients and the
 * shell: its names, help, arguments, kind of answer and handler. toolArguments turns the raw JSON
 * of a tool call into an object with one typed entry per declared argument, and the handlers
 * expect that form: they read by name without defaults and pass the values to the backend. The
 * table is built on first use and not changed afterwards, so the lookups can return pointers into
 * it.
 */
#include "mcp/queue_verbs.h"

#include <cmath>

#include "base/decimal.h"
#include "base/text.h"
#include "base/user_error.h"
#include "mcp/mcp_arguments.h"
#include "queue/pool_warm.h"

namespace kettle::MCPServer {

using nlohmann::json;

namespace {

// at() throws when the name is missing and get() when the type is wrong. No default is given here
// or in the next two helpers, because defaults belong to the step that builds the typed object.
std::string textOf(const json& arguments, const char* name) {
    return arguments.at(name).get<std::string>();
}

double numberOf(const json& arguments, const char* name) {
    return arguments.at(name).get<double>();
}

bool flagOf(const json& arguments, const char* name) {
    return arguments.at(name).get<bool>();
}

json requestSimulator(ToolBackend& backend, const json& args) {
    // The values can be read inside the call, in whatever order the compiler picks, because their
    // types were settled when the object was built. `device` is a list by now, even if the client
    // sent a single name.
    return backend.request(textOf(args, "agent"), numberOf(args, "minutes"),
                           args.at("device").get<std::vector<std::string>>(),
                           textOf(args, "purpose"), flagOf(args, "boot"));
}

json waitForSimulator(ToolBackend& backend, const json& args) {
    return backend.wait(textOf(args, "request_id"), numberOf(args, "max_wait_seconds"),
                        flagOf(args, "boot"));
}

json checkRequest(ToolBackend& backend, const json& args) {
    return backend.check(textOf(args, "request_id"), flagOf(args, "still_needed"),
                         flagOf(args, "boot"));
}

json cancelRequest(ToolBackend& backend, const json& args) {
    return backend.cancel(textOf(args, "request_id"));
}

json extendLease(ToolBackend& backend, const json& args) {
    return backend.extend(textOf(args, "lease_id"), numberOf(args, "minutes"));
}

json releaseSimulator(ToolBackend& backend, const json& args) {
    return backend.release(textOf(args, "lease_id"), flagOf(args, "keep_apps"));
}

json leaseStatus(ToolBackend& backend, const json& args) {
    return backend.status(textOf(args, "lease_id"));
}

json queueStatus(ToolBackend& backend, const json&) {
    json overview = backend.overview();
    // Only an object, or null, takes a string key; on an array or a plain value the next line
    // would throw.
    if (!overview.is_object()) overview = json::object();
    overview["builds"] = backend.builds();
    return overview;
}

json buildStatus(ToolBackend& backend, const json&) {
    return backend.builds();
}

std::optional<int64_t> wholeOf(const json& arguments, const char* name) {
    const auto& value = arguments.at(name);
    // Null means the argument was not given, which is kept apart from 0. get() would cut 2.5 down
    // to 2, so whoever fills the value has to make sure it is whole. The optional type is spelled
    // out because nullopt and a bare integer have no common type.
    return value.is_null() ? std::nullopt : std::optional<int64_t>(value.get<int64_t>());
}

/// What the pool keeps warm: a tool call's `warm` object, else the shell's `--warm N` and
/// `--hand-on`; nothing when neither asks for it.
std::optional<PoolWarm> warmOf(const json& args) {
    // A `warm` object wins over the shell's pair. Both of its members can be read with at()
    // because readWarm fills in the ones a client left out.
    if (const auto& warm = args.at("warm"); !warm.is_null()) {
        return PoolWarm{.handOn = warm.at("handOn").get<bool>(),
                        .parked = warm.at("parked").get<int64_t>()};
    }
    const auto parked = wholeOf(args, "parked");
    const bool handOn = flagOf(args, "hand_on");
    // A tool call without `warm` ends here, since its parked is null and its hand_on false. From
    // the shell, --warm 2 gives {false, 2}, --hand-on alone gives {true, 0}, and --warm 0 still
    // gives a setting, {false, 0}, rather than nothing.
    if (!parked && !handOn) return std::nullopt;
    return PoolWarm{.handOn = handOn, .parked = parked.value_or(0)};
}

json initPool(ToolBackend& backend, const json& args) {
    // The "ok" status and the `pool` member are what the pool form of the result schema requires.
    return json{
        {"status", "ok"},
        {"pool", backend.initPool(textOf(args, "spec"), wholeOf(args, "cap"), warmOf(args))}};
}

/// Whether `value` is a whole number from 0 to `most`.
bool wholeUpTo(double value, int64_t most) {
    // NaN fails the first comparison and infinity the second, so neither gets through. With `most`
    // at 1000, 0 and 1000 pass, while -1, 2.5 and 1001 do not.
    return value >= 0 && value <= static_cast<double>(most) && std::trunc(value) == value;
}

// Returns nothing when the number is fine, otherwise the message to show.
std::optional<std::string> checkCap(double cap) {
    if (wholeUpTo(cap, 1000)) return std::nullopt;
    return "cap must be a whole number from 0 to 1000";
}

std::optional<std::string> checkParked(double parked) {
    if (wholeUpTo(parked, PoolWarm::maxParked)) return std::nullopt;
    // The message says warm, not parked, because the shell's option for this argument is --warm.
    return "warm must be a whole number from 0 to " + std::to_string(PoolWarm::maxParked);
}

/// The optional `warm` object of a tool call: {"handOn": bool, "parked": 0…maxParked}.
json readWarm(const json& arguments) {
    // Null stands for "no warm setting": for arguments that are not an object, a missing member
    // and an explicit null alike. warmOf tests for that null.
    if (!arguments.is_object()) return nullptr;
    const auto found = arguments.find("warm");
    if (found == arguments.end() || found->is_null()) return nullptr;
    if (!found->is_object()) throw UserError("warm must be an object");
    const double parked = number(*found, "parked", 0);
    // Has to come before the cast below, because converting a double that does not fit into
    // int64_t is undefined behaviour.
    if (!wholeUpTo(parked, PoolWarm::maxParked)) {
        throw UserError("warm.parked must be a whole number from 0 to " +
                        std::to_string(PoolWarm::maxParked));
    }
    // Both members are written even if the client sent one: {"parked": 2} becomes {"handOn":
    // false, "parked": 2}.
    return json{{"handOn", flag(*found, "handOn", false)},
                {"parked", static_cast<int64_t>(parked)}};
}

/// What a pool keeps booted between turns; left out, every turn ends with a shutdown.
json warmSchema() {
    // Nothing is listed as required, in line with readWarm, which has a default for both members.
    // The maximum comes from the same constant that readWarm checks.
    return {
        {"type", "object"},
        {"description",
         "Optional: keep simulators booted between turns. handOn: a turn that ends while "
         "an agent waits is wiped and handed on without a reboot; parked: up to this many "
         "wiped simulators nobody waits for stay booted with their processes stopped."},
        {"properties",
         {{"handOn", {{"type", "boolean"}}},
          {"parked", {{"type", "integer"}, {"minimum", 0}, {"maximum", PoolWarm::maxParked}}}}}};
}

/// The arguments several verbs share.
VerbArgument requestID() {
    // An operand has no option name: the shell takes it by position, as the <request_id> in the
    // usage texts shows.
    return {.name = "request_id",
            .type = ArgumentType::text,
            .required = true,
            .shell = ShellForm::operand};
}

VerbArgument leaseID() {
    return {.name = "lease_id",
            .type = ArgumentType::text,
            .required = true,
            .shell = ShellForm::operand};
}

// On by default, so the shell needs only the option that turns it off; a tool client sends
// boot=false instead.
VerbArgument boot() {
    return {.name = "boot",
            .type = ArgumentType::flag,
            .fallback = "true",
            .shell = ShellForm::clearingFlag,
            .option = "--no-boot"};
}

// The bounds reach clients through the input schema. The descriptions of request_simulator and
// extend_lease repeat them as "1-240" in prose, so a new limit has to be changed there too. The
// fallback of 0 lies below the minimum and so cannot be mistaken for a time an agent may ask for.
VerbArgument minutes() {
    return {.name = "minutes",
            .type = ArgumentType::number,
            .required = true,
            .fallback = "0",
            .shell = ShellForm::option,
            .option = "--minutes",
            .minimum = 1,
            .maximum = 240};
}

// The order of the entries is the order of the tool list. The outer fields are set by position, so
// each entry has to follow the field order of QueueVerb. The arguments use designated
// initialisers, which C++ also requires in declaration order.
std::vector<QueueVerb> makeVerbs() {
    std::vector<QueueVerb> verbs;
    // The arguments stand in the order in which they are read, so a call with both a bad agent and
    // a bad minutes hears about the agent.
    verbs.push_back(
        {"request_simulator",
         "request",
         "--agent A --minutes N [--device iphone] [--purpose P] [--no-boot]",
         "ask for a simulator; a request id to wait on",
         true,
         "Ask for one simulator for `minutes` minutes (1-240). Granted now (status \"granted\", "
         "with udid, lease_id and lease_expires_at) or queued (status \"queued\", with position, "
         "estimated_wait_s, check_after_s and expires_at). `device` is \"iphone\", \"ipad\", an "
         "exact device type such as \"iPhone Duo\", or a list of acceptable ones. One simulator "
         "per agent: asking again returns the request you already have. Boots the simulator on "
         "grant unless boot=false.",
         {{.name = "agent",
           .type = ArgumentType::text,
           .required = true,
           .shell = ShellForm::option,
           .option = "--agent"},
          minutes(),
          {.name = "device",
           .type = ArgumentType::devices,
           .fallback = "iphone",
           .shell = ShellForm::option,
           .option = "--device"},
          {.name = "purpose",
           .type = ArgumentType::text,
           .shell = ShellForm::option,
           .option = "--purpose"},
          boot()},
         Answer::request,
         requestSimulator});
    // The wait of 45 seconds is written in three places of this entry: the shell help, the
    // description and the fallback. They have to change together.
    verbs.push_back(
        {"wait_for_simulator",
         "wait",
         "<request_id> [--max-wait S] [--no-boot]",
         "wait up to S seconds (45) for the request's turn",
         false,
         "Hold the call open until it is your turn (returns status \"granted\" with the udid) or "
         "until max_wait_seconds pass (returns status \"queued\" with fresh check_after_s and "
         "expires_at; call it again). Waiting counts as checking in. Keep max_wait_seconds under "
         "your client's tool timeout; 45 is safe for most.",
         {requestID(),
          {.name = "max_wait_seconds",
           .type = ArgumentType::number,
           .fallback = "45",
           .shell = ShellForm::option,
           .option = "--max-wait",
           .unreadableIsAbsent = true},
          boot()},
         Answer::request,
         waitForSimulator});
    // still_needed has no shell option and is missing from the usage text; the shell withdraws a
    // request with `cancel` instead.
    verbs.push_back(
        {"check_request",
         "check",
         "<request_id> [--no-boot]",
         "the request's turn, without waiting",
         false,
         "Check in on a request. With still_needed=true it confirms you are still waiting "
         "(resetting its expiry), claims a simulator that is being held for you, and returns the "
         "current status and the next check-in time. With still_needed=false it cancels the "
         "request.",
         {requestID(),
          {.name = "still_needed", .type = ArgumentType::flag, .fallback = "true"},
          boot()},
         Answer::request,
         checkRequest});
    verbs.push_back({"cancel_request",
                     "cancel",
                     "<request_id>",
                     "withdraw a request",
                     true,
                     "Leave the queue, or decline a simulator that is being held for you.",
                     {requestID()},
                     Answer::request,
                     cancelRequest});
    verbs.push_back({"extend_lease",
                     "extend",
                     "<lease_id> --minutes N",
                     "keep a granted simulator longer",
                     true,
                     "Add minutes (1-240) to your turn. Call it before lease_expires_at; "
                     "after that, the simulator goes to the next waiting agent.",
                     {leaseID(), minutes()},
                     Answer::request,
                     extendLease});
    // keep_apps is off unless asked for, so a plain release includes the uninstall and the
    // keychain reset.
    verbs.push_back(
        {"release_simulator",
         "release",
         "<lease_id> [--keep-apps]",
         "hand a simulator back; it is wiped",
         true,
         "Hand your simulator back as soon as you are done for now. Uninstalls the apps you "
         "installed, resets the keychain, shuts it down and clears its wallpaper cache, then "
         "offers it to the next agent. keep_apps=true skips the uninstall and keychain reset.",
         {leaseID(),
          {.name = "keep_apps",
           .type = ArgumentType::flag,
           .fallback = "false",
           .shell = ShellForm::flag,
           .option = "--keep-apps"}},
         Answer::request,
         releaseSimulator});
    verbs.push_back(
        {"lease_status",
         "status",
         "<request_id>",
         "where a request stands",
         false,
         "How long your turn has left, or, if it is over, why and who has the simulator now.",
         {leaseID()},
         Answer::request,
         leaseStatus});
    // An empty shell word means the verb has no entry in the shell's lookup: verbOfShellWord turns
    // an empty word away. The same holds for build_status.
    verbs.push_back({"queue_status",
                     "",
                     "",
                     "",
                     false,
                     "Every pool simulator with its holder and time left, the queue with "
                     "positions, waits and expiries, and the builds holding Kettle's build "
                     "slots. Read-only.",
                     {},
                     Answer::overview,
                     queueStatus});
    verbs.push_back({"build_status",
                     "",
                     "",
                     "",
                     false,
                     "The builds holding Kettle's build slots and how many are queued, with "
                     "the slot and compile-task limits. Read-only.",
                     {},
                     Answer::builds,
                     buildStatus});
    // Clients and the shell set the warm simulators in different ways. A client sends the `warm`
    // object, while the shell's --warm and --hand-on fill `parked` and `hand_on`, which are marked
    // as not for tools. The shell's number cannot be stored under "warm", since that key belongs
    // to the object, so it is called parked and shown as warm through shellName.
    verbs.push_back(
        {"init_pool",
         "init-pool",
         "<spec> [--cap N] [--warm N] [--hand-on]",
         "make the simulator pool, e.g. iphone:6,ipad:2",
         true,
         "Create the pool if it does not exist: devices named \"Harbor <type> <n>\", each on the "
         "newest installed iOS runtime that supports its type. Running it again adopts existing "
         "pool devices rather than making new ones. Example spec: "
         "\"iphone:5,ipad:2,iPhone Duo:1\".",
         {{.name = "spec",
           .type = ArgumentType::text,
           .fallback = "iphone:6,ipad:2",
           .shell = ShellForm::operand},
          {.name = "warm",
           .type = ArgumentType::object,
           .readObject = readWarm,
           .objectSchema = warmSchema},
          {.name = "cap",
           .type = ArgumentType::number,
           .shell = ShellForm::option,
           .option = "--cap",
           .inTool = false,
           .checkShellNumber = checkCap},
          {.name = "parked",
           .type = ArgumentType::number,
           .shell = ShellForm::option,
           .option = "--warm",
           .inTool = false,
           .checkShellNumber = checkParked,
           .shellName = "warm"},
          {.name = "hand_on",
           .type = ArgumentType::flag,
           .fallback = "false",
           .shell = ShellForm::flag,
           .option = "--hand-on",
           .inTool = false}},
         Answer::pool,
         initPool});
    return verbs;
}

}  // namespace

// The vector stays as built until the process ends, which keeps the pointers from the two lookups
// below valid.
const std::vector<QueueVerb>& queueVerbs() {
    static const std::vector<QueueVerb> verbs = makeVerbs();
    return verbs;
}

// Null means there is no such tool, so callers have to test the result.
const QueueVerb* verbOfTool(std::string_view name) {
    for (const auto& verb : queueVerbs())
        if (verb.tool == name) return &verb;
    return nullptr;
}

const QueueVerb* verbOfShellWord(std::string_view word) {
    // Some verbs have an empty shell word. Without this test an empty word would match the first
    // of them, queue_status.
    if (word.empty()) return nullptr;
    for (const auto& verb : queueVerbs())
        if (verb.shellWord == word) return &verb;
    return nullptr;
}

// Gives an argument's default in the type its handler reads: "45" becomes the number 45, "true"
// becomes true and "iphone" becomes a list of names.
json fallbackValue(const VerbArgument& argument) {
    switch (argument.type) {
        case ArgumentType::text:
            return std::string(argument.fallback);
        case ArgumentType::number:
            // No fallback text means "not given" and becomes null, which wholeOf reads as an
            // absent value. A 0 would not do, since checkCap accepts 0 as a real cap.
            if (argument.fallback.empty()) return nullptr;
            return parseDecimalNumber(argument.fallback).value_or(0);
        case ArgumentType::flag:
            // Any text but "true" counts as false, an empty one included.
            return argument.fallback == "true";
        case ArgumentType::devices:
            return split(argument.fallback, ',');
        case ArgumentType::object:
            return nullptr;
    }
    return nullptr;
}

// The result has an entry for every argument the verb declares, whether the client sent it or not,
// so the handlers' at() finds them all. Names the verb does not declare are dropped.
json toolArguments(const QueueVerb& verb, const json& given) {
    // Each argument is read in its own step, so that the first wrong one in the schema's order
    // is the one the agent hears about.
    json typed = json::object();
    for (const auto& argument : verb.arguments) {
        // The readers take a C string, so the name is copied into a string that owns its
        // terminator.
        const std::string name(argument.name);
        if (!argument.inTool) {
            // What the client sent under this name is ignored: init_pool called with {"cap": 3}
            // still gets a null cap. The entry is needed all the same, because the handler reads
            // it.
            typed[name] = fallbackValue(argument);
            continue;
        }
        switch (argument.type) {
            case ArgumentType::text:
                // Of the types handled here, only text looks at `required`; a required number is
                // read with its fallback.
                typed[name] = argument.required
                                  ? requiredText(given, name.c_str())
                                  : text(given, name.c_str(), std::string(argument.fallback));
                break;
            case ArgumentType::number: {
                const json fallback = fallbackValue(argument);
                // The fallback is null when the argument has none, and get<double>() would throw
                // on it, so 0 is used instead.
                typed[name] =
                    number(given, name.c_str(), fallback.is_number() ? fallback.get<double>() : 0);
                break;
            }
            case ArgumentType::flag:
                typed[name] = flag(given, name.c_str(), fallbackValue(argument).get<bool>());
                break;
            case ArgumentType::devices:
                // The reader is not given the argument's fallback, so the list for a missing
                // device is its own choice and has to agree with the default in the schema.
                typed[name] = deviceList(given, name.c_str());
                break;
            case ArgumentType::object:
                // Gets the whole argument object rather than the one member, which is why readWarm
                // looks up "warm" itself. An argument of this type must have a readObject.
                typed[name] = argument.readObject(given);
                break;
        }
    }
    return typed;
}

}  // namespace kettle::MCPServer
