// The pool spec `init_pool` takes ("iphone:5,ipad:2") on its first line; the rest, when it is
// JSON, is the simctl inventory ({"devicetypes": […], "runtimes": […]}) each kind is matched
// against. Bad specs and kinds nothing matches are UserErrors; anything else is a fault.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/user_error.h"
#include "queue/pool_spec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const auto spec = input.substr(0, newline);
    std::vector<kettle::PoolSpec::Entry> entries;
    try {
        entries = kettle::PoolSpec::parse(spec);
    } catch (const kettle::UserError&) {
        return 0;
    }
    if (newline == std::string_view::npos) return 0;
    const auto inventory = nlohmann::json::parse(input.substr(newline + 1), nullptr, false);
    if (!inventory.is_object()) return 0;
    const auto& types = inventory.contains("devicetypes") ? inventory["devicetypes"] : nullptr;
    const auto& runtimes = inventory.contains("runtimes") ? inventory["runtimes"] : nullptr;
    for (const auto& entry : entries) {
        try {
            const auto type = kettle::PoolSpec::chooseDeviceType(types, entry.kind);
            const auto identifier = type.value("identifier", "");
            const auto name = type.value("name", "");
            (void)kettle::PoolSpec::chooseRuntime(runtimes, identifier, name);
            (void)kettle::PoolSpec::displayWord(entry.kind, name);
        } catch (const kettle::UserError&) {
        }
    }
    return 0;
}
