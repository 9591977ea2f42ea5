#pragma once
#include <string>
#include <vector>

namespace kettle::BuildGate {

/// What one `-destination` of an xcodebuild invocation says about the device it runs on; empty
/// texts for what it leaves open.
struct Destination {
    std::string id;    ///< the "id=" value: a simulator's or device's UDID
    std::string name;  ///< the "name=" value: a simulator's name

    bool operator==(const Destination&) const = default;
};

/// Every `-destination` of the arguments, in order. A specifier is "key=value" pairs joined by
/// commas, such as "platform=iOS Simulator,id=…"; keys are read in any case and blanks around
/// keys and values are dropped. Only destinations naming an id or a name are returned.
std::vector<Destination> destinations(const std::vector<std::string>& args);

}  // namespace kettle::BuildGate
