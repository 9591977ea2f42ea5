#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kettle {

/// A named group of launchd labels inside a simulator, with what stops working when the group
/// is disabled. The fixed table is `all()`; `audio()` stands outside it.
struct ServiceCategory {
    enum class Group { core, larger, testing };

    std::string id;
    std::string name;
    std::string downside;
    std::vector<std::string> labels;
    Group group = Group::core;

    /// Every category outside the core group is something a user opts into.
    bool optIn() const { return group != Group::core; }

    bool operator==(const ServiceCategory&) const = default;

    /// The 21 categories, in display order.
    static const std::vector<ServiceCategory>& all();
    /// The two audio labels, switched on by `suppressAudio` alone.
    static const ServiceCategory& audio();
    /// Ids of every category outside the testing group, in table order.
    static std::vector<std::string> defaultIDs();
    /// Ids of every category, in table order.
    static std::vector<std::string> allIDs();
    /// The seen set of a configuration written before `seenCategories` existed.
    static std::vector<std::string> legacyIDs();
    /// Every label Kettle may disable or re-enable; any other override is left alone.
    static const std::set<std::string>& managedLabels();
    /// The labels of the table categories named in `ids` (unknown ids ignored) less `keep`,
    /// sorted by code point.
    static std::vector<std::string> labelsFor(const std::vector<std::string>& ids,
                                              const std::set<std::string>& keep);
};

std::string_view toString(ServiceCategory::Group group);
std::optional<ServiceCategory::Group> serviceCategoryGroupFrom(std::string_view text);

}  // namespace kettle
