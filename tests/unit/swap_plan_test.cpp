/*
 * Tests how simulators on runtimes to be given up are matched to device types of a target runtime.
 * Small builders make types and devices from short names, adding the identifier prefixes. The
 * tests then go from the variant word in a model name, to the closest model for one device, to the
 * complete plan for several devices and its JSON form.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtimes/swap_plan.h"

namespace kettle {
namespace {

using Type = InstalledRuntime::DeviceType;

// Must stay above kTarget: globals in one file are initialized in the order of their definition,
// and kTarget's initializer calls type(), which reads this string.
const std::string kTypePrefix = "com.apple.CoreSimulator.SimDeviceType.";

Type type(const std::string& name, const std::string& family = "iPhone") {
    // Only spaces turn into dashes, so parentheses stay in the made-up identifier. The tests
    // compare names or build the expected identifier from names without parentheses.
    std::string id = name;
    for (auto& c : id) c = c == ' ' ? '-' : c;
    return {kTypePrefix + id, name, family};
}

// Expects typeID without the prefix, and leaves it empty when empty is passed, which stands for a
// device without a type.
Device device(const std::string& udid, const std::string& name, const std::string& typeID,
              const std::string& runtime, const std::string& set = "default") {
    Device result;
    result.udid = udid;
    result.name = name;
    result.runtime = runtime;
    result.state = "Shutdown";
    result.deviceSet = set;
    result.deviceTypeID = typeID.empty() ? "" : kTypePrefix + typeID;
    result.deviceType = typeID;
    // Skips the four characters of "iOS ", so the runtime has to start with exactly that: "iOS
    // 27.2" gives "27.2" and then "27-2" for the identifier.
    std::string dashed = runtime.substr(4);
    for (auto& c : dashed) c = c == '.' ? '-' : c;
    result.runtimeID = "com.apple.CoreSimulator.SimRuntime.iOS-" + dashed;
    return result;
}

// The order matters, because the earlier entry wins a tie: iPhone 17 Pro stands before iPhone 17
// Pro Max and iPhone 17, and is chosen when only the number 17 decides.
const std::vector<Type> kTarget = {
    type("iPhone 16 Pro"),
    type("iPhone 16 Pro Max"),
    type("iPhone 16e"),
    type("iPhone 17 Pro"),
    type("iPhone 17 Pro Max"),
    type("iPhone SE (3rd generation)"),
    type("iPhone 17"),
    type("iPhone 16"),
    type("iPad Pro 11-inch (M4)", "iPad"),
    type("iPad Air 11-inch (M3)", "iPad"),
};

// The words are tried in a fixed order, not by their place in the name: "iPad mini (A17 Pro)"
// gives Pro although mini comes first, and "Pro Max" wins over "Pro". The letter e counts only
// straight after a digit and at the end of its word, so 16e matches but 16eX and a lone e don't.
TEST(SwapPlanVariant, FirstListedWordThenTheLetterE) {
    for (const auto& [name, expected] : std::vector<std::pair<std::string, std::string>>{
             {"iPhone 16e", "e"},
             {"iPhone 16", ""},
             {"iPad mini (A17 Pro)", "Pro"},
             {"iPhone 17 Pro Max", "Pro Max"},
             {"iPhone 16 Plus", "Plus"},
             {"iPad Air 11-inch (M3)", "Air"},
             {"iPad mini 7", "mini"},
             {"iPhone 16eX", ""},
             {"iPhone e", ""},
             {"iPhone 26e (2nd)", "e"},
         }) {
        EXPECT_EQ(SwapPlan::variant(name), expected) << name;
    }
}

// Candidates must share the family, then the variant, and the highest number wins:
// iPhone-18-Pro-Max finds the Pro Max models 16 and 17 and takes 17. An iPhone-18e takes the 16e,
// as no newer e model is offered. iPhone-Duo is matched to the Pro Max although its name holds
// neither word.
TEST(SwapPlanClosestModel, NewestOfFamilyAndVariant) {
    struct Case {
        Device device;
        std::optional<std::string> expected;
    };
    for (const auto& c : std::vector<Case>{
             {device("1", "Big", "iPhone-18-Pro-Max", "iOS 27.2"), "iPhone 17 Pro Max"},
             {device("2", "Duo", "iPhone-Duo", "iOS 27.2"), "iPhone 17 Pro Max"},
             {device("3", "Small", "iPhone-18e", "iOS 27.2"), "iPhone 16e"},
             {device("4", "Plain", "iPhone-18", "iOS 27.2"), "iPhone 17"},
             // SE is never a replacement, even for an SE.
             {device("5", "Old", "iPhone-SE-4th-generation", "iOS 27.2"), "iPhone 17"},
             // No Plus on offer: any variant, the highest number, the earlier on a tie.
             {device("6", "Wide", "iPhone-18-Plus", "iOS 27.2"), "iPhone 17 Pro"},
             {device("7", "Tablet", "iPad-Pro-13-inch-M5", "iOS 27.2"), "iPad Pro 11-inch (M4)"},
             // No type identifier: the family comes from the simulator's name.
             {device("8", "Test iPAD", "", "iOS 27.2"), "iPad Pro 11-inch (M4)"},
         }) {
        const auto found = SwapPlan::closestModel(c.device, kTarget);
        EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, c.expected)
            << c.device.deviceTypeID;
    }
    // With no iPad on offer there is no result, since the search doesn't cross families. The next
    // check shows that an SE isn't used even when it is the only iPhone.
    const std::vector<Type> phonesOnly = {type("iPhone 17 Pro"),
                                          type("iPhone SE (3rd generation)")};
    EXPECT_EQ(SwapPlan::closestModel(device("9", "Tablet", "iPad-Pro-13-inch-M5", "iOS 27.2"),
                                     phonesOnly),
              std::nullopt);
    EXPECT_EQ(SwapPlan::closestModel(device("10", "Phone", "iPhone-18-Pro", "iOS 27.2"),
                                     {type("iPhone SE (3rd generation)")}),
              std::nullopt);
}

TEST(SwapPlanClosestModel, AnIPadStaysInItsLine) {
    // The iPad types of an iOS 26 runtime, as Xcode names them: chip names and generations in
    // parentheses, the size in the line's name.
    const std::vector<Type> iPads = {
        type("iPad mini (A17 Pro)", "iPad"),
        type("iPad Pro 11-inch (M4)", "iPad"),
        type("iPad Pro 13-inch (M4)", "iPad"),
        type("iPad Air 13-inch (M3)", "iPad"),
        type("iPad Air 11-inch (M3)", "iPad"),
        type("iPad (A16)", "iPad"),
        type("iPad Pro (12.9-inch) (6th generation)", "iPad"),
        type("iPad (10th generation)", "iPad"),
    };
    // The size belongs to the line, so a 13-inch Pro skips the 11-inch one listed before it.
    // Identifiers write 12-9-inch where names have 12.9-inch, and the two must still match.
    for (const auto& [typeID, expected] : std::vector<std::pair<std::string, std::string>>{
             {"iPad-Pro-13-inch-M5-12GB", "iPad Pro 13-inch (M4)"},
             {"iPad-Pro-11-inch-M5-12GB", "iPad Pro 11-inch (M4)"},
             {"iPad-Air-11-inch-M4", "iPad Air 11-inch (M3)"},
             {"iPad-Air-13-inch-M4", "iPad Air 13-inch (M3)"},
             {"iPad-Pro-12-9-inch-7th-generation", "iPad Pro (12.9-inch) (6th generation)"},
             // "Pro" is the variant of a mini with a Pro chip; its line still decides.
             {"iPad-mini-A18-Pro", "iPad mini (A17 Pro)"},
             // A bare "iPad" is no line, and no number outside parentheses: the earlier type.
             {"iPad-A18", "iPad (A16)"},
         }) {
        const auto found = SwapPlan::closestModel(device("1", "Tablet", typeID, "iOS 27.2"), iPads);
        EXPECT_EQ(found ? found->name : "nothing", expected) << typeID;
    }
}

// The target is iOS 26.5, so the devices on iOS 27.2 and 27.0 are moved, whatever set they are in,
// while C on iOS 26.1 stays out of the plan.
TEST(SwapPlanMake, MovesEveryAffectedSimulator) {
    const InstalledRuntime target{"com.apple.CoreSimulator.SimRuntime.iOS-26-5",
                                  "iOS 26.5",
                                  "26.5",
                                  "23F77",
                                  {type("iPhone 17 Pro"), type("iPhone 17 Pro Max")}};
    const auto plan =
        SwapPlan::make({device("A", "Phone", "iPhone-17-Pro", "iOS 27.2"),
                        device("B", "Tablet", "iPad-Pro-13-inch-M5", "iOS 27.2"),
                        device("C", "Old", "iPhone-17-Pro", "iOS 26.1"),
                        device("D", "Clone 1 of Duo", "iPhone-Duo", "iOS 27.0", "testing")},
                       target);
    EXPECT_EQ(plan.target, target);
    // Each runtime appears once, in sorted order: 27-0 comes first although its only device is
    // last in the input.
    EXPECT_EQ(plan.affectedRuntimes,
              (std::vector<std::string>{"com.apple.CoreSimulator.SimRuntime.iOS-27-0",
                                        "com.apple.CoreSimulator.SimRuntime.iOS-27-2"}));
    // Stops the test here on a wrong count, because the lines below index into the list.
    ASSERT_EQ(plan.moves.size(), 3u);
    // The moves keep the input order. The first closing flag is true just for A, whose own type
    // the target offers; the second just for D, a clone in the testing set.
    EXPECT_EQ(plan.moves[0],
              (SwapPlan::Move{"A", "Phone", "default", "iOS 27.2", kTypePrefix + "iPhone-17-Pro",
                              "iPhone 17 Pro", true, false}));
    // A device without a match stays in the plan with both type fields empty, so code that carries
    // out moves must handle that case.
    EXPECT_EQ(plan.moves[1], (SwapPlan::Move{"B", "Tablet", "default", "iOS 27.2", std::nullopt,
                                             std::nullopt, false, false}));
    EXPECT_EQ(plan.moves[2], (SwapPlan::Move{"D", "Clone 1 of Duo", "testing", "iOS 27.0",
                                             kTypePrefix + "iPhone-17-Pro-Max", "iPhone 17 Pro Max",
                                             false, true}));
    const auto json = nlohmann::json(plan);
    // Empty type fields are left out of the JSON altogether instead of being written as null, so
    // readers must test for the key.
    EXPECT_FALSE(json["moves"][1].contains("toDeviceTypeID"));
    EXPECT_FALSE(json["moves"][1].contains("toDeviceTypeName"));
    EXPECT_EQ(json["moves"][0]["toDeviceTypeName"], "iPhone 17 Pro");
    EXPECT_EQ(json["target"]["name"], "iOS 26.5");
}

}  // namespace
}  // namespace kettle
