/*
 * Finds the newest final iOS release of a given major version in a property list of downloadable
 * runtimes. The index is fetched with a time and size limit, decoded, and gone through twice:
 * first to collect the builds that have an arm64-only download, then to filter the entries and
 * keep the highest version. The helpers hand out pointers and views into the decoded index instead
 * of copies, so the index must outlive them; only the chosen release is copied out.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_set>

#include "base/http_get.h"
#include "base/property_list.h"
#include "runtimes/runtimes.h"
#include "runtimes/version_order.h"

namespace kettle::Runtimes {

namespace {

// Null when the key is missing or its value is no string; otherwise a pointer to the string inside
// `object`, valid as long as that object is unchanged.
const std::string* stringAt(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

/// "architectures" when it is an array of strings; anything else counts as none.
std::vector<std::string> architectures(const nlohmann::json& entry) {
    const auto it = entry.find("architectures");
    if (it == entry.end() || !it->is_array()) return {};
    std::vector<std::string> result;
    for (const auto& item : *it) {
        // One item of another type voids the whole list, so the entry then counts as neither
        // arm64-only nor universal.
        if (!item.is_string()) return {};
        result.push_back(item.get<std::string>());
    }
    return result;
}

const std::string* buildUpdate(const nlohmann::json& entry) {
    const auto it = entry.find("simulatorVersion");
    return it != entry.end() && it->is_object() ? stringAt(*it, "buildUpdate") : nullptr;
}

/// The builds that have an arm64-only download, gathered in one pass so that each universal
/// download is judged without scanning the whole index again (indexes run to tens of thousands
/// of entries). The views point into `entries`.
std::unordered_set<std::string_view> arm64OnlyBuilds(const nlohmann::json& entries) {
    std::unordered_set<std::string_view> builds;
    for (const auto& entry : entries) {
        const auto* build = buildUpdate(entry);
        // The list must be exactly one item, "arm64"; an entry that names a second architecture
        // doesn't qualify.
        if (build != nullptr && architectures(entry) == std::vector<std::string>{"arm64"}) {
            builds.insert(*build);
        }
    }
    return builds;
}

// The whole text before the first dot must be the number: "26.4" and "26" match 26, while "26b.1"
// matches nothing.
bool majorIs(const std::string& version, int major) {
    const auto digits = std::string_view(version).substr(0, version.find('.'));
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size() && value == major;
}

// A size that is missing or no number is given as 0, so 0 means unknown and doesn't exclude the
// entry.
int64_t fileSize(const nlohmann::json& entry) {
    const auto it = entry.find("fileSize");
    if (it == entry.end()) return 0;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_float()) {
        // Casting a double outside the int64 range is undefined behaviour, so the value is checked
        // first; the cast then drops any fraction.
        const double value = it->get<double>();
        // 2^63 is the first double past the int64 range.
        if (std::isfinite(value) && std::fabs(value) < 9.2233720368547758e18) {
            return static_cast<int64_t>(value);
        }
    }
    return 0;
}

std::string withoutSuffix(std::string name) {
    constexpr std::string_view suffix = " Simulator Runtime";
    // Removes the phrase wherever it stands, not only at the end. After an erase, `at` already
    // points to the text that followed, so the search goes on from there.
    for (auto at = name.find(suffix); at != std::string::npos; at = name.find(suffix, at)) {
        name.erase(at, suffix.size());
    }
    return name;
}

/// The entry as a downloadable iOS `major` release, or nothing when it is not one.
std::optional<DownloadableRuntime> candidate(const nlohmann::json& entry,
                                             const std::unordered_set<std::string_view>& arm64Only,
                                             int major) {
    const auto* platform = stringAt(entry, "platform");
    if (platform == nullptr || *platform != "com.apple.platform.iphoneos") return std::nullopt;
    const auto* name = stringAt(entry, "name");
    // Prereleases are told apart by their display name alone.
    if (name == nullptr || name->find("beta") != std::string::npos ||
        name->find("Release Candidate") != std::string::npos) {
        return std::nullopt;
    }
    const auto simulator = entry.find("simulatorVersion");
    if (simulator == entry.end() || !simulator->is_object()) return std::nullopt;
    const auto* version = stringAt(*simulator, "version");
    const auto* build = stringAt(*simulator, "buildUpdate");
    if (version == nullptr || build == nullptr || !majorIs(*version, major)) return std::nullopt;
    // A universal download gives way to the arm64-only one of the same build, so that build is
    // offered once in its smaller form; without such a twin the universal one stays eligible.
    if (architectures(entry).size() > 1 && arm64Only.contains(*build)) return std::nullopt;
    return DownloadableRuntime{withoutSuffix(*name), *version, *build, fileSize(entry)};
}

}  // namespace

std::string catalogueURL() {
    const char* url = std::getenv("KETTLE_RUNTIME_INDEX_URL");
    // A variable that is set but empty counts as unset and gives the default address.
    return url != nullptr && *url != '\0' ? std::string(url) : std::string(kDefaultCatalogueURL);
}

std::optional<DownloadableRuntime> latestRelease(int major, std::string_view data) {
    const auto index = PropertyList::decode(data);
    if (!index || !index->is_object()) return std::nullopt;
    const auto entries = index->find("downloadables");
    if (entries == index->end() || !entries->is_array()) return std::nullopt;
    // An entry that is no dictionary rejects the whole index instead of being skipped.
    for (const auto& entry : *entries) {
        if (!entry.is_object()) return std::nullopt;
    }
    // This needs the complete pass before the loop below, because an arm64-only entry may come
    // after the universal one it replaces.
    const auto arm64Only = arm64OnlyBuilds(*entries);
    std::optional<DownloadableRuntime> newest;
    for (const auto& entry : *entries) {
        auto found = candidate(entry, arm64Only, major);
        // Only a strictly higher version replaces the current choice, so among equal versions the
        // earliest entry wins.
        if (found && (!newest || compareVersions(found->version, newest->version) > 0)) {
            newest = std::move(found);
        }
    }
    return newest;
}

// A failed download and an index without a matching release both give nothing; the caller can't
// tell them apart.
std::optional<DownloadableRuntime> fetchLatestRelease(int major) {
    const auto index = HTTP::get(catalogueURL(), kIndexTimeout, kIndexMaxBytes);
    if (!index) return std::nullopt;
    return latestRelease(major, *index);
}

}  // namespace kettle::Runtimes
