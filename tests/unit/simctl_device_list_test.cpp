/*
 * Runs the walk over a parsed simctl device listing with sound and malformed JSON, under both
 * rules for bad entries. The helper records what the walk hands out and its overall result, and
 * one table compares both.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/simctl_device_list.h"

namespace kettle {
namespace {

using Simctl::BadEntry;

/// The UDIDs `forEachListedDevice` hands out under `rule` (an entry without a text UDID is
/// refused), and whether the walk succeeded.
std::pair<bool, std::vector<std::string>> walk(const nlohmann::json& listing, BadEntry rule) {
    std::vector<std::string> seen;
    const bool whole = Simctl::forEachListedDevice(
        listing, rule, [&](const std::string& runtime, const nlohmann::json& device) {
            // Returning false marks the entry as bad, and the rule then decides whether the walk
            // fails or goes on. The key is looked up only after contains(), because operator[] on
            // a const json value needs a key that exists.
            if (!device.is_object() || !device.contains("udid") || !device["udid"].is_string()) {
                return false;
            }
            seen.push_back(runtime + "/" + device["udid"].get<std::string>());
            return true;
        });
    return {whole, seen};
}

TEST(SimctlDeviceList, ABadEntrySpoilsAStrictListingAndIsSkippedOtherwise) {
    using Seen = std::vector<std::string>;
    const auto good = nlohmann::json::parse(
        R"({"devices": {"r1": [{"udid": "A"}], "r2": [{"udid": "B"}, {"udid": "C"}]}})");
    // The sound entry comes first, so a strict walk has already handed out r1/A when it fails;
    // callers must drop what they collected.
    const auto badEntry =
        nlohmann::json::parse(R"({"devices": {"r1": [{"udid": "A"}, {"name": "x"}, 7]}})");
    // Here r1 is an object instead of a list. The json library keeps keys sorted, so r1 is met
    // first: strict ends with nothing seen, lenient goes on to r2/B.
    const auto badGroup =
        nlohmann::json::parse(R"({"devices": {"r1": {"udid": "A"}, "r2": [{"udid": "B"}]}})");
    const struct {
        const char* name;
        nlohmann::json listing;
        BadEntry rule;
        bool whole;
        Seen seen;
    } cases[] = {
        {"sound, strict", good, BadEntry::spoilsListing, true, Seen{"r1/A", "r2/B", "r2/C"}},
        {"sound, lenient", good, BadEntry::isSkipped, true, Seen{"r1/A", "r2/B", "r2/C"}},
        {"bad entry, strict", badEntry, BadEntry::spoilsListing, false, Seen{"r1/A"}},
        {"bad entry, lenient", badEntry, BadEntry::isSkipped, true, Seen{"r1/A"}},
        {"group no list, strict", badGroup, BadEntry::spoilsListing, false, Seen{}},
        {"group no list, lenient", badGroup, BadEntry::isSkipped, true, Seen{"r2/B"}},
        {"no devices, strict", nlohmann::json::object(), BadEntry::spoilsListing, false, Seen{}},
        {"no devices, lenient", nlohmann::json::array(), BadEntry::isSkipped, true, Seen{}},
    };
    for (const auto& c : cases) {
        const auto [whole, seen] = walk(c.listing, c.rule);
        EXPECT_EQ(whole, c.whole) << c.name;
        EXPECT_EQ(seen, c.seen) << c.name;
    }
}

}  // namespace
}  // namespace kettle
