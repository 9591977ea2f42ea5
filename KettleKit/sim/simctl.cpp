/*
 * Asks simctl and pgrep about simulators and turns the printed answers into devices, process ids
 * and disabled labels. The functions that query first check the exit status and that no output was
 * dropped, then pass the text to a parser that runs no command itself. The parsers differ in
 * strictness: one unusable entry discards a whole device listing, while pgrep and launchctl lines
 * that don't fit are skipped one by one. Shutdown and launchctl hand the shell result back
 * unjudged.
 */
#include "sim/simctl.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "base/json_decode.h"
#include "base/text.h"
#include "base/text_scanner.h"
#include "platform/tool_paths.h"
#include "sim/simctl_device_list.h"

namespace kettle::Simctl {

namespace {

/// Splits at `separator`, dropping empty pieces.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    // The pieces are views into `text`, which must outlive them. An empty text gives no pieces, so
    // callers check for that before taking the first or last.
    std::vector<std::string_view> result;
    size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find(separator, start), text.size());
        if (end > start) result.push_back(text.substr(start, end - start));
        // When no separator is left, `end` is the text's size, so `start` lands one past it and
        // the loop ends.
        start = end + 1;
    }
    return result;
}

bool allDigits(std::string_view text) {
    // The empty case is tested separately because all_of is true for an empty range.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Device decodeDevice(const nlohmann::json& object, const std::string& runtimeID,
                    const std::string& set) {
    using namespace JSONDecode;
    Device device;
    // These three fields must be there: a Failure thrown here reaches parseDeviceList, which then
    // discards the listing. The two optional fields below may be missing.
    device.udid = text(required(object, "udid"));
    device.name = text(required(object, "name"));
    device.state = text(required(object, "state"));
    if (const auto* path = optional(object, "dataPath")) device.dataPath = text(*path);
    if (const auto* type = optional(object, "deviceTypeIdentifier")) {
        device.deviceTypeID = text(*type);
        const auto parts = pieces(device.deviceTypeID, '.');
        // The short type is the last dotted part: an identifier ending in ".iPhone-16" gives
        // "iPhone-16".
        device.deviceType = parts.empty() ? std::string() : std::string(parts.back());
    }
    device.runtime = prettyRuntime(runtimeID);
    device.runtimeID = runtimeID;
    device.deviceSet = set;
    return device;
}

/// Steps over a UDID as CoreSimulator writes it (upper-case hexadecimal, 8-4-4-4-12).
bool skipUDID(TextScanner& scan) {
    for (const std::size_t group : {8, 4, 4, 4, 12}) {
        // Only the first group has 8 digits, so this test asks for a dash before every group but
        // the first.
        if (group != 8 && !scan.skip("-")) return false;
        if (!scan.take(group, isUpperHexDigit)) return false;
    }
    return true;
}

/// The launchd_sim command line names the bootstrap file in the simulator's data folder,
/// which is named by its UDID: the first "/<UDID>/data/var/run/launchd_bootstrap" in the line.
std::optional<std::string_view> bootstrapUDID(std::string_view line) {
    TextScanner scan(line);
    while (scan.skipPast("/")) {
        // The attempt runs on a copy, so a failed one leaves `scan` just behind the slash it
        // tried. The next slash is then still found, even if the attempt had read beyond it.
        TextScanner ahead = scan;
        const auto start = ahead.position();
        if (!skipUDID(ahead)) continue;
        const auto udid = ahead.since(start);
        if (ahead.skip("/data/var/run/launchd_bootstrap")) return udid;
    }
    return std::nullopt;
}

}  // namespace

std::vector<Device> allDevices(const std::vector<std::string>& sets) {
    // For this name `args` leaves out `--set`, which makes simctl use the user's own set.
    std::vector<std::string> names{"default"};
    names.insert(names.end(), sets.begin(), sets.end());
    std::vector<Device> result;
    for (const auto& name : names) {
        if (name.empty()) continue;
        const auto listing = run(Op::listDevices(name));
        if (listing.status != 0 || listing.stdoutDropped > 0) continue;
        auto devices = parseDeviceList(listing.stdoutText, name);
        result.insert(result.end(), std::make_move_iterator(devices.begin()),
                      std::make_move_iterator(devices.end()));
    }
    return result;
}

std::vector<Device> bootedDevices(const std::vector<std::string>& sets) {
    auto devices = allDevices(sets);
    std::erase_if(devices, [](const Device& device) { return device.state != "Booted"; });
    return devices;
}

std::vector<Device> parseDeviceList(std::string_view data, const std::string& set) {
    // With exceptions turned off, malformed text becomes a discarded value. That is no object, so
    // the strict walk below fails and the result is empty.
    const auto json = nlohmann::json::parse(data, nullptr, false);
    std::vector<Device> result;
    const bool whole =
        forEachListedDevice(json, BadEntry::spoilsListing,
                            [&](const std::string& runtimeID, const nlohmann::json& object) {
                                try {
                                    result.push_back(decodeDevice(object, runtimeID, set));
                                    return true;
                                } catch (const JSONDecode::Failure&) {
                                    return false;
                                }
                            });
    // Devices read before the bad entry are already in `result`; returning them would pass a
    // partial listing off as a complete one.
    if (!whole) return {};
    std::stable_sort(result.begin(), result.end(),
                     [](const Device& a, const Device& b) { return a.name < b.name; });
    return result;
}

std::map<std::string, int32_t> launchdSimPIDs() {
    const auto found =
        Shell::run(platform::tools().pgrep, {"-lf", "launchd_bootstrap"}, kPgrepTimeout);
    if (found.status != 0 || found.stdoutDropped > 0) return {};
    return parseLaunchdSim(found.stdoutText);
}

std::map<std::string, int32_t> parseLaunchdSim(std::string_view text) {
    std::map<std::string, int32_t> result;
    for (const auto line : pieces(text, '\n')) {
        // A line without a space is taken whole, since substr accepts npos as a length.
        const auto field = line.substr(0, line.find(' '));
        int32_t pid = 0;
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), pid);
        // A process id is positive; 0 or a negative number would name a process group.
        if (error != std::errc() || end != field.data() + field.size() || pid <= 0) continue;
        // If two lines name the same UDID, the later process id replaces the earlier one.
        if (const auto udid = bootstrapUDID(line)) result[std::string(*udid)] = pid;
    }
    return result;
}

std::optional<std::set<std::string>> disabledLabels(const std::string& udid,
                                                    const std::string& set) {
    const auto printed = run(Op::printDisabled(udid, set));
    // Labels missing from a cut-off listing would read as enabled services.
    if (printed.status != 0 || printed.stdoutDropped > 0) return std::nullopt;
    return parseDisabled(printed.stdoutText);
}

std::set<std::string> parseDisabled(std::string_view text) {
    std::set<std::string> labels;
    for (const auto line : pieces(text, '\n')) {
        const auto arrow = line.find("=>");
        // Only a line with exactly one arrow has a clear label and value; others are passed over.
        if (arrow == std::string_view::npos ||
            line.find("=>", arrow + 2) != std::string_view::npos) {
            continue;
        }
        const auto value = trimmed(line.substr(arrow + 2), kWhitespace);
        // Either word marks a disabled label; "enabled", "false" and anything else are skipped.
        if (value != "disabled" && value != "true") continue;
        // White space goes first so that the quotes are outermost: `"com.example.agent" =>
        // disabled` gives com.example.agent.
        const auto label = trimmed(trimmed(line.substr(0, arrow), kWhitespace), "\"");
        if (!label.empty()) labels.emplace(label);
    }
    return labels;
}

ShellResult launchctl(const std::string& udid, const std::string& set,
                      const std::vector<std::string>& arguments) {
    return run(Op::launchctl(udid, set, arguments));
}

ShellResult shutdown(const std::string& udid, const std::string& set) {
    return run(Op::shutdown(udid, set));
}

std::string prettyRuntime(std::string_view identifier) {
    const auto parts = pieces(identifier, '.');
    // An identifier with no non-empty part, such as "" or "..", comes back unchanged.
    if (parts.empty()) return std::string(identifier);
    const auto last = parts.back();
    const auto words = pieces(last, '-');
    if (words.size() < 2) return std::string(last);
    std::string version;
    // Numbers are joined up to the first word that isn't one: "iOS-26-1" gives "iOS 26.1" and
    // "iOS-26-beta" gives "iOS 26". "iOS-beta" has no version and is returned as it stands.
    for (size_t i = 1; i < words.size() && allDigits(words[i]); ++i) {
        if (!version.empty()) version += '.';
        version += words[i];
    }
    if (version.empty()) return std::string(last);
    return std::string(words[0]) + " " + version;
}

}  // namespace kettle::Simctl
