#include "runtimes/swap_plan.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "runtimes/known_issue.h"

namespace kettle {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isWordCharacter(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool containsIgnoringCase(std::string_view text, std::string_view lowerPart) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return contains(lower, lowerPart);
}

/// "com.apple.CoreSimulator.SimDeviceType.iPhone-17-Pro" → "iPhone 17 Pro"; the device's type
/// when the identifier has no piece.
std::string modelName(const Device& device) {
    std::string_view id = device.deviceTypeID;
    while (!id.empty() && id.back() == '.') id.remove_suffix(1);
    if (id.empty()) return device.deviceType;
    const auto dot = id.rfind('.');
    std::string name(dot == std::string_view::npos ? id : id.substr(dot + 1));
    std::replace(name.begin(), name.end(), '-', ' ');
    return name;
}

/// The first number in the name ("iPhone 17 Pro" → 17, "iPad Air 11.5" → 11.5), 0 when none.
double modelNumber(std::string_view name) {
    const auto first = std::find_if(name.begin(), name.end(), isDigit);
    if (first == name.end()) return 0;
    auto end = std::find_if_not(first, name.end(), isDigit);
    if (end != name.end() && *end == '.' && end + 1 != name.end() && isDigit(*(end + 1))) {
        end = std::find_if_not(end + 1, name.end(), isDigit);
    }
    return std::strtod(std::string(first, end).c_str(), nullptr);
}

bool isDuo(const Device& device) {
    return contains(device.deviceTypeID, "iPhone-Duo") || contains(device.deviceType, "Duo");
}

}  // namespace

std::string SwapPlan::variant(std::string_view name) {
    for (std::string_view word :
         std::array<std::string_view, 5>{"Pro Max", "Pro", "Plus", "mini", "Air"}) {
        if (contains(name, word)) return std::string(word);
    }
    for (size_t at = 1; at < name.size(); ++at) {
        const bool wordEnds = at + 1 == name.size() || !isWordCharacter(name[at + 1]);
        if (name[at] == 'e' && isDigit(name[at - 1]) && wordEnds) return "e";
    }
    return "";
}

std::optional<InstalledRuntime::DeviceType> SwapPlan::closestModel(
    const Device& device, const std::vector<InstalledRuntime::DeviceType>& types) {
    const auto model = modelName(device);
    const std::string family =
        model.starts_with("iPad") || containsIgnoringCase(device.name, "ipad") ? "iPad" : "iPhone";
    const auto wanted = contains(model, "Duo") ? std::string("Pro Max") : variant(model);

    std::vector<const InstalledRuntime::DeviceType*> candidates;
    for (const auto& type : types) {
        if (type.productFamily == family && !contains(type.name, "SE")) candidates.push_back(&type);
    }
    if (candidates.empty()) return std::nullopt;
    std::vector<const InstalledRuntime::DeviceType*> sameVariant;
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(sameVariant),
                 [&](const auto* type) { return variant(type->name) == wanted; });
    const auto& pool = sameVariant.empty() ? candidates : sameVariant;

    const InstalledRuntime::DeviceType* best = pool.front();
    for (const auto* type : pool) {
        if (modelNumber(type->name) > modelNumber(best->name)) best = type;
    }
    return *best;
}

SwapPlan SwapPlan::make(const std::vector<Device>& devices, const InstalledRuntime& target) {
    SwapPlan plan;
    plan.target = target;
    for (const auto& device : devices) {
        if (!KnownIssue::runtimeAffected(device.runtime)) continue;
        Move move;
        move.udid = device.udid;
        move.name = device.name;
        move.deviceSet = device.deviceSet;
        move.fromRuntime = device.runtime;
        move.isDuo = isDuo(device);
        const auto& types = target.supportedDeviceTypes;
        const auto same = std::find_if(types.begin(), types.end(), [&](const auto& type) {
            return type.identifier == device.deviceTypeID;
        });
        if (same != types.end()) {
            move.toDeviceTypeID = same->identifier;
            move.toDeviceTypeName = same->name;
            move.sameModel = true;
        } else if (const auto closest = closestModel(device, types)) {
            move.toDeviceTypeID = closest->identifier;
            move.toDeviceTypeName = closest->name;
        }
        plan.moves.push_back(std::move(move));
        if (std::find(plan.affectedRuntimes.begin(), plan.affectedRuntimes.end(),
                      device.runtimeID) == plan.affectedRuntimes.end()) {
            plan.affectedRuntimes.push_back(device.runtimeID);
        }
    }
    std::sort(plan.affectedRuntimes.begin(), plan.affectedRuntimes.end());
    return plan;
}

void to_json(nlohmann::json& json, const SwapPlan::Move& move) {
    json = {{"udid", move.udid},           {"name", move.name},
            {"deviceSet", move.deviceSet}, {"fromRuntime", move.fromRuntime},
            {"sameModel", move.sameModel}, {"isDuo", move.isDuo}};
    if (move.toDeviceTypeID) json["toDeviceTypeID"] = *move.toDeviceTypeID;
    if (move.toDeviceTypeName) json["toDeviceTypeName"] = *move.toDeviceTypeName;
}

void to_json(nlohmann::json& json, const SwapPlan& plan) {
    json = {{"target", plan.target},
            {"moves", plan.moves},
            {"affectedRuntimes", plan.affectedRuntimes}};
}

}  // namespace kettle
