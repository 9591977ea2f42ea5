/*
 * Reports on the installed simulator runtimes, downloads one, and plans or carries out the move of
 * simulators to the newest installed iOS 26 runtime. runtimesCommand picks the work by the first
 * word, and the answers leave through emitEncodable; download and replace send progress objects
 * before a final one marked done. plan and replace choose their target and list the devices in the
 * same way. In both, a missing target gives an error object and 1 before a plan is made.
 */
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "command_arguments.h"
#include "command_table.h"
#include "commands.h"
#include "emit_encodable.h"
#include "platform/os_version.h"
#include "runtimes/known_issue.h"
#include "runtimes/runtime_status.h"
#include "runtimes/runtime_swap.h"
#include "runtimes/runtimes.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "sim/simctl.h"
#include "usage.h"

namespace kettle::cli {

namespace {

/// How much of a failed download's output the final object repeats, in characters.
constexpr size_t kDownloadMessageCharacters = 600;

/// The last `count` characters (code points) of UTF-8 text.
std::string lastCharacters(const std::string& text, size_t count) {
    // Walks back byte by byte and counts only bytes that begin a character: UTF-8 continuation
    // bytes have 10 as their top two bits, which the mask 0xC0 isolates. With the bytes 61 C3 A9
    // and a count of 1, A9 is passed over and C3 ends the walk, so the two-byte character stays
    // whole. Text with fewer characters than the count is returned in full.
    size_t at = text.size();
    while (at > 0 && count > 0) {
        --at;
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) --count;
    }
    return text.substr(at);
}

std::set<std::string> udidsIn(const std::string& list) {
    std::set<std::string> udids;
    for (auto& udid : split(list, ',')) {
        // Empty pieces are dropped, so that a doubled or trailing comma names no simulator; the
        // set removes repeats and sorts the rest.
        if (!udid.empty()) udids.insert(std::move(udid));
    }
    return udids;
}

// Loads the configuration at each call, so a caller that needs the same sets twice keeps the
// result, as replace does.
std::vector<std::string> extraDeviceSets() {
    return Config::load(Paths::config()).extraDeviceSets;
}

int status() {
    RuntimeStatus status;
    status.installed = Runtimes::installed();
    const auto osVersion = platform::osProductVersion();
    // An OS version that cannot be read counts as not affected.
    status.hostAffected = osVersion && KnownIssue::hostAffected(*osVersion);
    const auto devices = Simctl::allDevices(extraDeviceSets());
    status.affectedSimulators = std::count_if(devices.begin(), devices.end(), [](const Device& d) {
        return KnownIssue::runtimeAffected(d.runtime);
    });
    status.newestInstalled26 = newest26(status.installed);
    status.latest26 = Runtimes::fetchLatestRelease(26);
    emitEncodable(status);
    return 0;
}

int download(const std::string& version) {
    const auto result =
        RuntimeSwap::download(version, [](double fraction, const std::string& line) {
            // A negative fraction means the call carries no progress figure: its line of output is
            // passed on instead. With a fraction of 0 or more the line is dropped.
            if (fraction >= 0)
                emitEncodable({{"progress", fraction}});
            else
                emitEncodable({{"line", line}});
        });
    const bool ok = result.status == 0;
    // Closes the stream of objects. The message is empty on success; on failure it is the end of
    // the output, cut between characters because half of one would not be valid UTF-8 in the JSON.
    emitEncodable(
        {{"done", true},
         {"ok", ok},
         {"message",
          ok ? std::string() : lastCharacters(result.stdoutText, kDownloadMessageCharacters)}});
    return ok ? 0 : 1;
}

constexpr const char* kNoTarget = "No iOS 26 runtime is installed yet.";

int plan() {
    const auto target = newest26(Runtimes::installed());
    if (!target) {
        emitEncodable({{"error", kNoTarget}});
        return 1;
    }
    emitEncodable(SwapPlan::make(Simctl::allDevices(extraDeviceSets()), *target));
    return 0;
}

/// The chosen udids that name no simulator of the listed sets, in order, separated by ", ".
std::string unknownUDIDs(const std::set<std::string>& udids, const std::vector<Device>& devices) {
    std::vector<std::string> unknown;
    for (const auto& udid : udids) {
        // The comparison is exact, so a udid typed in another letter case counts as unknown.
        const bool known = std::any_of(devices.begin(), devices.end(),
                                       [&](const Device& device) { return device.udid == udid; });
        if (!known) unknown.push_back(udid);
    }
    return joined(unknown, ", ");
}

int replace(const CommandArguments& arguments) {
    // Without a runtime to move to, or with a simulator that does not exist, nothing is done and
    // the answer says so: a quiet success there would read as a replacement that happened.
    const auto target = newest26(Runtimes::installed());
    if (!target) {
        emitEncodable({{"error", kNoTarget}});
        return 1;
    }
    const auto udids = udidsIn(arguments.word(0).value_or(""));
    // The runtimes' "still used" check looks in the same sets the plan was made from.
    const auto extraSets = extraDeviceSets();
    const auto devices = Simctl::allDevices(extraSets);
    // A single unknown udid refuses the whole request, the known ones included.
    if (const auto unknown = unknownUDIDs(udids, devices); !unknown.empty()) {
        emitEncodable({{"error", "no simulator " + unknown}});
        return 1;
    }
    // The plan comes from the same listing the udids were just checked against.
    const auto swapPlan = SwapPlan::make(devices, *target);
    // --delete-runtimes is passed as given, --replace-duos inverted: leaving it out sends true.
    const bool ok = RuntimeSwap::replace(swapPlan, udids, arguments.flag("--delete-runtimes"),
                                         !arguments.flag("--replace-duos"), extraSets,
                                         [](std::string_view message) {
                                             // Each message goes out twice, as an object for the
                                             // caller and as a prefixed line in the log.
                                             emitEncodable({{"log", std::string(message)}});
                                             log("runtime swap: " + std::string(message));
                                         });
    emitEncodable({{"done", true}, {"ok", ok}});
    return ok ? 0 : 1;
}

}  // namespace

int runtimesCommand(const Invocation& invocation) {
    const auto words = invocation.rest();
    // usage does not return; otherwise front would read an empty list here, and the function would
    // end without a value below.
    if (words.empty()) usage();
    const auto& word = words.front();
    // Options differ between subcommands, so the words after the first are read with that
    // subcommand's own options.
    const CommandArguments arguments({words.begin() + 1, words.end()},
                                     subcommandOptions("runtimes", word));
    if (word == "status") return status();
    if (word == "plan") return plan();
    // Without its operand, download or replace falls through to usage, as an unknown subcommand
    // does. Options it does not know are refused before the work starts.
    if (word == "download" && arguments.word(0)) {
        refuseUnknownOptions(arguments.words(), arguments.options());
        return download(*arguments.word(0));
    }
    if (word == "replace" && arguments.word(0)) {
        refuseUnknownOptions(arguments.words(), arguments.options());
        return replace(arguments);
    }
    usage();
}

}  // namespace kettle::cli
