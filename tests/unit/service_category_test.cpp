/*
 * Compares the table of service categories with a golden file, then checks that the lists derived
 * from it agree with it. Audio is kept apart from the table: its labels are managed too, but it is
 * not among the categories that can be chosen by id.
 */
#include "settings/service_category.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "golden.h"

namespace kettle {
namespace {

// The table is the owner's, in tests/golden/service-categories.txt: each category's id and
// group with its labels, the audio labels last, then the ids a configuration written before
// seenCategories has seen. (The names and downsides are checked where `kettled categories`
// prints them.)
TEST(ServiceCategory, TableIsExact) {
    std::string text;
    const auto add = [&text](const ServiceCategory& category) {
        text += category.id + " (" + std::string(toString(category.group)) + ")\n";
        for (const auto& label : category.labels) text += "  " + label + "\n";
    };
    // The order of the table is part of the golden text, so moving a category or a label fails the
    // test as well.
    for (const auto& category : ServiceCategory::all()) add(category);
    add(ServiceCategory::audio());
    text += "legacy:";
    for (const auto& id : ServiceCategory::legacyIDs()) text += " " + id;
    EXPECT_TRUE(testing::matchesGolden("service-categories.txt", text + "\n"));
}

TEST(ServiceCategory, IdsAreUniqueAndTheDerivedListsFollowTheTable) {
    std::vector<std::string> ids;
    std::vector<std::string> defaults;
    std::set<std::string> labels;
    for (const auto& category : ServiceCategory::all()) {
        // Counted before the id is added, so zero means that no earlier category has it.
        EXPECT_EQ(std::count(ids.begin(), ids.end(), category.id), 0) << category.id;
        ids.push_back(category.id);
        // The defaults leave out only the testing group, whereas optIn also holds for it: being
        // opt-in and being a default are separate questions.
        if (category.group != ServiceCategory::Group::testing) defaults.push_back(category.id);
        EXPECT_EQ(category.optIn(), category.group != ServiceCategory::Group::core);
        EXPECT_FALSE(category.labels.empty()) << category.id;
        for (const auto& label : category.labels) {
            // A search backwards from position 0 can match only at the start, so this tests for
            // the prefix.
            EXPECT_EQ(label.rfind("com.apple.", 0), 0u) << label;
            // A set, because managedLabels is compared as one: order and repeats across categories
            // do not matter.
            labels.insert(label);
        }
    }
    EXPECT_EQ(ServiceCategory::allIDs(), ids);
    EXPECT_EQ(ServiceCategory::defaultIDs(), defaults);
    for (const auto& id : ServiceCategory::legacyIDs()) {
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id;
    }
    const auto& audio = ServiceCategory::audio().labels;
    labels.insert(audio.begin(), audio.end());
    EXPECT_EQ(ServiceCategory::managedLabels(), labels);
}

TEST(ServiceCategory, LabelsFor) {
    // Unknown ids are ignored, and audio is treated like one here although it has labels of its
    // own.
    EXPECT_TRUE(ServiceCategory::labelsFor({"unknown", "audio"}, {}).empty());
    // An id given twice adds its labels once.
    EXPECT_EQ(ServiceCategory::labelsFor({"links", "push", "push"}, {}),
              (std::vector<std::string>{"com.apple.apsd", "com.apple.swcd"}));
    // The second argument names labels to leave out; the rest of the category is still returned.
    EXPECT_EQ(ServiceCategory::labelsFor({"widgets"}, {"com.apple.chronod"}),
              (std::vector<std::string>{"com.apple.PosterBoard", "com.apple.liveactivitiesd"}));
}

TEST(ServiceCategory, GroupTexts) {
    EXPECT_EQ(serviceCategoryGroupFrom("larger"), ServiceCategory::Group::larger);
    // Group names are matched with their case, and an unknown one gives no value.
    EXPECT_EQ(serviceCategoryGroupFrom("Larger"), std::nullopt);
    EXPECT_EQ(toString(ServiceCategory::Group::testing), "testing");
}

}  // namespace
}  // namespace kettle
