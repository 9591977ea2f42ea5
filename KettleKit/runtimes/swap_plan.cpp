#include "runtimes/swap_plan.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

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

/// The name without its parenthesised parts, where Apple puts chip names and generations
/// ("iPad Pro 13-inch (M4)" → "iPad Pro 13-inch "); an unclosed "(" hides the rest.
std::string outsideParentheses(std::string_view name) {
    std::string result;
    int depth = 0;
    for (const char c : name) {
        if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (depth == 0) {
            result += c;
        }
    }
    return result;
}

/// The first number outside parentheses ("iPhone 17 Pro" → 17, "iPad Air 11.5" → 11.5), 0
/// when none: the "17" of a chip such as "(A17 Pro)" names no model.
double modelNumber(std::string_view typeName) {
    const auto name = outsideParentheses(typeName);
    const auto first = std::find_if(name.begin(), name.end(), isDigit);
    if (first == name.end()) return 0;
    auto end = std::find_if_not(first, name.end(), isDigit);
    if (end != name.end() && *end == '.' && end + 1 != name.end() && isDigit(*(end + 1))) {
        end = std::find_if_not(end + 1, name.end(), isDigit);
    }
    return std::strtod(std::string(first, end).c_str(), nullptr);
}

/// The words of a name outside parentheses, "-" separating words as a space does, so that a
/// type's name ("iPad Pro 13-inch (M4)") and an identifier's model name ("iPad Pro 13 inch M5
/// 12GB") compare word by word.
std::vector<std::string> words(std::string_view name) {
    std::vector<std::string> result;
    std::string word;
    for (const char c : outsideParentheses(name)) {
        if (c == ' ' || c == '-') {
            if (!word.empty()) result.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) result.push_back(std::move(word));
    return result;
}

/// How many words of the model's line the type shares: the words of the type's name outside
/// parentheses (its line, such as "iPad Pro 13-inch") when the model name starts with all of
/// them, else 0. A bare family name ("iPad (A16)") is no line: it would match every iPad.
size_t sameLineWords(const std::vector<std::string>& model, std::string_view typeName) {
    const auto line = words(typeName);
    if (line.size() < 2 || line.size() > model.size()) return 0;
    return std::equal(line.begin(), line.end(), model.begin()) ? line.size() : 0;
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

    // The device's own line first (an iPad Pro 13-inch stays one), then the newest model.
    const auto modelWords = words(model);
    const auto rank = [&](const InstalledRuntime::DeviceType* type) {
        return std::pair(sameLineWords(modelWords, type->name), modelNumber(type->name));
    };
    const InstalledRuntime::DeviceType* best = pool.front();
    for (const auto* type : pool) {
        if (rank(type) > rank(best)) best = type;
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
