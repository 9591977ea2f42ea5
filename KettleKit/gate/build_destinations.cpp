/*
 * Collects the devices named by the "-destination" options, handing each option's value to
 * parseSpecifier and dropping results with neither id nor name.
 */
#include "gate/build_destinations.h"

#include <string_view>

#include "base/text.h"

namespace kettle::BuildGate {

namespace {

constexpr std::string_view destinationFlag = "-destination";

Destination parseSpecifier(std::string_view specifier) {
    Destination destination;
    for (const auto& pair : split(specifier, ',')) {
        const auto equals = pair.find('=');
        // A piece without "=" is skipped; otherwise the first "=" splits it, so a value may
        // contain more.
        if (equals == std::string::npos) continue;
        const auto key = lowercased(trimWhitespace(std::string_view(pair).substr(0, equals)));
        const auto value = std::string(trimWhitespace(std::string_view(pair).substr(equals + 1)));
        if (key == "id") destination.id = value;
        // A repeated key overwrites the earlier value.
        if (key == "name") destination.name = value;
    }
    return destination;
}

}  // namespace

std::vector<Destination> destinations(const std::vector<std::string>& args) {
    std::vector<Destination> found;
    // Stopping one short of the end ignores a final flag without a value.
    for (size_t index = 0; index + 1 < args.size(); ++index) {
        if (args[index] != destinationFlag) continue;
        auto destination = parseSpecifier(args[++index]);
        if (!destination.id.empty() || !destination.name.empty())
            found.push_back(std::move(destination));
    }
    return found;
}

}  // namespace kettle::BuildGate
