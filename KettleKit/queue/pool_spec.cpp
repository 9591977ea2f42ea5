/*
 * Turns a pool spec into entries and picks the matching simulator parts from parsed JSON lists,
 * without running anything itself. `parse` yields the kinds; `chooseDeviceType` finds a type for a
 * kind, and that type's identifier and name are what `chooseRuntime` takes. One rule table, looked
 * up in lower case, serves both the type choice and `displayWord`. Inventory fields are read
 * leniently: an entry with missing or mistyped fields is passed over or ranked lowest, and a
 * UserError comes only when the final pick is unusable.
 */
#include "queue/pool_spec.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <regex>

#include "base/text.h"
#include "base/user_error.h"

namespace kettle::PoolSpec {

namespace {

/// A decimal integer with an optional sign and nothing else.
std::optional<int64_t> integer(std::string_view text) {
    // std::from_chars takes a minus sign but no plus, so the plus is removed by hand; the check
    // below then refuses "+-5".
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters and values outside int64_t both give nothing, so "6x" is no number.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct KindRule {
    std::string_view kind;
    std::string_view pattern;
    std::string_view display;
};

// The iPhone pattern is anchored at its end, so "iPhone 17 Pro" matches and "iPhone 17 Pro Max"
// does not. The iPad pattern is open-ended and accepts whatever follows the size.
constexpr KindRule kKindRules[] = {
    {"ipad", "^iPad Pro 11-inch", "iPad"},
    {"iphone", "^iPhone \\d+ Pro$", "iPhone"},
};

const KindRule* ruleFor(const std::string& lowerKind) {
    for (const auto& rule : kKindRules) {
        if (rule.kind == lowerKind) return &rule;
    }
    return nullptr;
}

std::string text(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Tells a missing field from an empty string, which `text` alone cannot do.
bool hasText(const nlohmann::json& object, const char* key) {
    return object.is_object() && object.contains(key) && object[key].is_string();
}

int64_t minRuntimeVersion(const nlohmann::json& type) {
    const auto found = type.find("minRuntimeVersion");
    if (found == type.end() || !found->is_number_integer()) return 0;
    // Clamped before the cast, since a huge unsigned value would otherwise turn negative and sort
    // as the oldest.
    return found->is_number_unsigned()
               ? static_cast<int64_t>(std::min<uint64_t>(found->get<uint64_t>(), INT64_MAX))
               : found->get<int64_t>();
}

}  // namespace

std::vector<Entry> parse(std::string_view spec) {
    std::vector<Entry> entries;
    size_t start = 0;
    // With `<=` the piece after the last comma is visited too; `start` then becomes size + 1 and
    // ends the loop. Empty pieces, as in "iphone:5,,ipad:2", are skipped, while a piece of only
    // blanks is an error.
    while (start <= spec.size()) {
        const auto comma = std::min(spec.find(',', start), spec.size());
        const auto raw = spec.substr(start, comma - start);
        start = comma + 1;
        if (raw.empty()) continue;
        const auto piece = std::string(trimmed(raw, " \t"));
        // The last colon splits the piece, so a kind may itself contain colons. Blanks before it
        // are trimmed, but "iphone: 5" is refused because `integer` takes no spaces.
        const auto colon = piece.rfind(':');
        const auto bad = UserError("bad spec entry " + piece + "; use kind:count, e.g. iphone:6");
        if (colon == std::string::npos || colon == 0) throw bad;
        const auto count = integer(std::string_view(piece).substr(colon + 1));
        const auto kind = std::string(trimmed(std::string_view(piece).substr(0, colon), " \t"));
        if (!count || kind.empty()) throw bad;
        // Each kind names its devices "Harbor ‹kind› 1…n", so a kind named twice would make
        // two entries adopt the same simulators: it is one entry with both counts.
        const auto same = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
            return lowercased(entry.kind) == lowercased(kind);
        });
        if (same == entries.end()) {
            entries.push_back({kind, *count});
        } else if (__builtin_add_overflow(std::max<int64_t>(same->count, 0),
                                          std::max<int64_t>(*count, 0), &same->count)) {
            same->count = INT64_MAX;
        }
    }
    return entries;
}

nlohmann::json chooseDeviceType(const nlohmann::json& deviceTypes, const std::string& kind) {
    const auto* rule = ruleFor(lowercased(kind));
    const std::optional<std::regex> pattern =
        rule ? std::optional<std::regex>(std::regex(std::string(rule->pattern))) : std::nullopt;
    std::vector<nlohmann::json> candidates;
    if (deviceTypes.is_array()) {
        for (const auto& type : deviceTypes) {
            const auto name = text(type, "name");
            const bool matches =
                pattern ? hasText(type, "name") && std::regex_search(name, *pattern)
                        : (hasText(type, "name") && name == kind) ||
                              (hasText(type, "identifier") && text(type, "identifier") == kind);
            if (matches) candidates.push_back(type);
        }
    }
    // Ascending order puts the winner last. A type without a minimum runtime version counts as 0
    // and so loses to those that state one.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        const auto left = minRuntimeVersion(a), right = minRuntimeVersion(b);
        if (left != right) return left < right;
        return text(a, "name") < text(b, "name");
    });
    // Callers can rely on the returned type having both strings.
    if (candidates.empty() || !hasText(candidates.back(), "identifier") ||
        !hasText(candidates.back(), "name")) {
        throw UserError("no device type matches " + kind);
    }
    return candidates.back();
}

// The result is meant for vector comparison, which goes number by number: 26.10 ranks above 26.9,
// and 26.0 below 26.0.1 because a prefix is smaller.
std::vector<int64_t> versionParts(std::string_view version) {
    std::vector<int64_t> parts;
    size_t start = 0;
    while (start <= version.size()) {
        const auto dot = std::min(version.find('.', start), version.size());
        if (auto value = integer(version.substr(start, dot - start))) parts.push_back(*value);
        start = dot + 1;
    }
    return parts;
}

nlohmann::json chooseRuntime(const nlohmann::json& runtimes, const std::string& typeIdentifier,
                             const std::string& typeName) {
    const nlohmann::json* best = nullptr;
    std::vector<int64_t> bestVersion;
    if (runtimes.is_array()) {
        for (const auto& runtime : runtimes) {
            if (!runtime.is_object()) continue;
            // A missing or non-Boolean value compares unequal to true, so the runtime is skipped.
            if (runtime.value("isAvailable", nlohmann::json()) != true) continue;
            if (text(runtime, "platform") != "iOS") continue;
            const auto supported = runtime.find("supportedDeviceTypes");
            if (supported == runtime.end() || !supported->is_array()) continue;
            const bool supports = std::any_of(supported->begin(), supported->end(), [&](auto& t) {
                return hasText(t, "identifier") && text(t, "identifier") == typeIdentifier;
            });
            if (!supports) continue;
            const auto version = versionParts(hasText(runtime, "version") ? text(runtime, "version")
                                                                          : std::string("0"));
            // The strict comparison keeps the first of two equal versions. `best` points into
            // `runtimes`, which outlives the loop, and is copied only on return.
            if (best == nullptr || bestVersion < version) {
                best = &runtime;
                bestVersion = version;
            }
        }
    }
    if (best == nullptr || !hasText(*best, "identifier")) {
        throw UserError("no installed iOS runtime supports " + typeName);
    }
    return *best;
}

std::string displayWord(const std::string& kind, const std::string& typeName) {
    const auto* rule = ruleFor(lowercased(kind));
    return rule ? std::string(rule->display) : typeName;
}

}  // namespace kettle::PoolSpec
