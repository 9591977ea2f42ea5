#include "settings/service_category.h"

#include <gtest/gtest.h>

#include <set>

namespace kettle {
namespace {

TEST(ServiceCategory, TableShape) {
    const auto& all = ServiceCategory::all();
    ASSERT_EQ(all.size(), 21u);
    std::set<std::string> ids;
    size_t labelCount = 0;
    for (const auto& category : all) {
        ids.insert(category.id);
        labelCount += category.labels.size();
        EXPECT_EQ(category.optIn(), category.group != ServiceCategory::Group::core);
        for (const auto& label : category.labels) EXPECT_EQ(label.rfind("com.apple.", 0), 0u);
    }
    EXPECT_EQ(ids.size(), 21u);
    EXPECT_EQ(labelCount, 173u);
    EXPECT_EQ(all.front().id, "widgets");
    EXPECT_EQ(all.back().id, "links");
    EXPECT_EQ(ServiceCategory::defaultIDs().size(), 18u);
    EXPECT_EQ(ServiceCategory::defaultIDs().back(), "maps");
    EXPECT_EQ(ServiceCategory::legacyIDs().size(), 14u);
    // corespeechd sits in both siri and audio; managedLabels counts it once.
    EXPECT_EQ(ServiceCategory::managedLabels().size(), 173u + 1u);
    EXPECT_TRUE(
        ServiceCategory::managedLabels().contains("com.apple.audio.systemsoundserver-simd"));
}

TEST(ServiceCategory, LabelsFor) {
    EXPECT_TRUE(ServiceCategory::labelsFor({"unknown", "audio"}, {}).empty());
    EXPECT_EQ(ServiceCategory::labelsFor({"links", "push", "push"}, {}),
              (std::vector<std::string>{"com.apple.apsd", "com.apple.swcd"}));
    EXPECT_EQ(ServiceCategory::labelsFor({"widgets"}, {"com.apple.chronod"}),
              (std::vector<std::string>{"com.apple.PosterBoard", "com.apple.liveactivitiesd"}));
}

TEST(ServiceCategory, GroupTexts) {
    EXPECT_EQ(serviceCategoryGroupFrom("larger"), ServiceCategory::Group::larger);
    EXPECT_EQ(serviceCategoryGroupFrom("Larger"), std::nullopt);
    EXPECT_EQ(toString(ServiceCategory::Group::testing), "testing");
}

}  // namespace
}  // namespace kettle
