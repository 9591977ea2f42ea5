#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtimes/installed_runtime.h"
#include "sim/device.h"

namespace kettle {

/// What moving the simulators on affected runtimes to an iOS 26 runtime would do; making it
/// changes nothing.
struct SwapPlan {
    /// One affected simulator and its replacement.
    struct Move {
        std::string udid;
        std::string name;                           ///< reused for the replacement
        std::string deviceSet;                      ///< "default", "testing" or a path
        std::string fromRuntime;                    ///< display name, e.g. "iOS 27.2"
        std::optional<std::string> toDeviceTypeID;  ///< absent when no model of the target fits
        std::optional<std::string> toDeviceTypeName;
        bool sameModel = false;  ///< the target runs the simulator's own device type
        bool isDuo = false;      ///< an iPhone Duo, which the iOS 26 line does not offer

        bool operator==(const Move&) const = default;
    };

    InstalledRuntime target;
    std::vector<Move> moves;                    ///< in device-list order
    std::vector<std::string> affectedRuntimes;  ///< runtime identifiers, each once, ascending

    /// A move for every device on an affected runtime, whatever its state.
    static SwapPlan make(const std::vector<Device>& devices, const InstalledRuntime& target);

    /// The newest model of the device's family (iPhone or iPad) and variant (Pro Max, Pro, …)
    /// among `types`; an iPhone Duo wants a Pro Max, SE models are never chosen, and any
    /// variant does when none of the wanted one is offered. A type of the device's own line
    /// (such as "iPad Pro 13-inch") wins over other lines; numbers in parentheses are chip
    /// names, not model numbers. Nothing when the family has none.
    static std::optional<InstalledRuntime::DeviceType> closestModel(
        const Device& device, const std::vector<InstalledRuntime::DeviceType>& types);

    /// "Pro Max", "Pro", "Plus", "mini" or "Air" (the first one the name contains), "e" for a
    /// model such as iPhone 16e, else "".
    static std::string variant(std::string_view name);

    bool operator==(const SwapPlan&) const = default;
};

/// Absent device types leave their keys out.
void to_json(nlohmann::json& json, const SwapPlan::Move& move);
void to_json(nlohmann::json& json, const SwapPlan& plan);

}  // namespace kettle
