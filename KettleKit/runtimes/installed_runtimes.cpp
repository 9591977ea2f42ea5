/*
 * Turns simctl's JSON list of runtimes into the available iOS runtimes and picks the newest 26
 * release from such a list. The command's output goes to the parser, which decodes the entries one
 * by one. An unavailable or non-iOS entry is merely left out, but a single malformed entry empties
 * the whole result, so callers get either a full list or none.
 */
#include <nlohmann/json.hpp>

#include "base/json_decode.h"
#include "runtimes/runtimes.h"
#include "runtimes/version_order.h"
#include "sim/simctl_command.h"

namespace kettle {

namespace {

InstalledRuntime::DeviceType decodeDeviceType(const nlohmann::json& object) {
    using namespace JSONDecode;
    return {text(required(object, "identifier")), text(required(object, "name")),
            text(required(object, "productFamily"))};
}

/// The entry as a runtime, or nothing when it is not an available iOS runtime. Throws
/// JSONDecode::Failure when it is malformed.
std::optional<InstalledRuntime> decodeRuntime(const nlohmann::json& entry) {
    using namespace JSONDecode;
    InstalledRuntime runtime;
    runtime.identifier = text(required(entry, "identifier"));
    runtime.name = text(required(entry, "name"));
    runtime.version = text(required(entry, "version"));
    runtime.build = text(required(entry, "buildversion"));
    // Both this key and "platform" are optional: an entry without them counts as available and as
    // iOS.
    const auto* available = optional(entry, "isAvailable");
    const bool isAvailable = available == nullptr || boolean(*available);
    const auto* platform = optional(entry, "platform");
    const bool isIOS = platform == nullptr || text(*platform) == "iOS";
    if (const auto* types = optional(entry, "supportedDeviceTypes")) {
        if (!types->is_array()) throw Failure("supportedDeviceTypes is not an array");
        for (const auto& type : *types)
            runtime.supportedDeviceTypes.push_back(decodeDeviceType(type));
    }
    // Tested only after the other fields are decoded, so a malformed entry throws even if it would
    // have been left out here.
    if (!isAvailable || !isIOS) return std::nullopt;
    return runtime;
}

}  // namespace

std::vector<InstalledRuntime> Runtimes::parseInstalled(std::string_view data) {
    // With exceptions turned off, invalid JSON gives a discarded value instead of throwing a parse
    // error.
    const auto document = nlohmann::json::parse(data, nullptr, false);
    std::vector<InstalledRuntime> result;
    try {
        const auto& entries = JSONDecode::required(document, "runtimes");
        if (!entries.is_array()) return {};
        for (const auto& entry : entries) {
            if (auto runtime = decodeRuntime(entry)) result.push_back(std::move(*runtime));
        }
    } catch (const JSONDecode::Failure&) {
        return {};
    }
    return result;
}

std::vector<InstalledRuntime> Runtimes::installed() {
    const auto result = Simctl::run(Simctl::Op::listRuntimes());
    // If part of the output was dropped, the list would be incomplete, so none is reported.
    if (result.stdoutDropped > 0) return {};
    return parseInstalled(result.stdoutText);
}

std::optional<InstalledRuntime> newest26(const std::vector<InstalledRuntime>& installed) {
    const InstalledRuntime* newest = nullptr;
    for (const auto& runtime : installed) {
        // The dot in the prefix keeps a version such as "260.1" out, while "26" and "26.5" pass.
        if (runtime.version != "26" && !runtime.version.starts_with("26.")) continue;
        // Strictly greater, so the first of several equal versions stays.
        if (newest == nullptr || compareVersions(runtime.version, newest->version) > 0) {
            newest = &runtime;
        }
    }
    if (newest == nullptr) return std::nullopt;
    return *newest;
}

}  // namespace kettle
