/*
 * Checks a store of memory samples: how labels become a profile hash, which median is chosen,
 * which sample is dropped when a combination is full, how a saving is worked out, and how the
 * store survives a trip through a JSON file. Samples are told apart by runtime, device type and
 * profile, the empty profile being the stock one. The file tests work below a temporary home and
 * set read(), which reports a file it cannot decode, against load(), which turns such a file into
 * an empty store.
 */
#include "memory/baselines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "temp_home.h"

namespace kettle {
namespace {

using std::chrono::seconds;

// Only the arguments vary; the other fields are fixed, so equal arguments give equal samples. The
// last one shifts the time by whole seconds and stays 0 where age does not matter.
BaselineSample sample(std::string runtime, std::string deviceType, std::string profile,
                      int64_t bytes, int at = 0) {
    return {std::move(runtime),
            std::move(deviceType),
            std::move(profile),
            bytes,
            100,
            TimePoint(seconds(1'700'000'000 + at)),
            "observed"};
}

/// Two samples of one runtime and device type, with and without a profile.
Baselines twoSamples() {
    Baselines baselines;
    baselines.add(sample("iOS 26.1", "A", "", 1));
    baselines.add(sample("iOS 26.1", "A", "p", 2));
    return baselines;
}

// Label order must not change the hash, as {a, b} and {b, a} share one. No labels give the empty
// string, which is also the profile of the stock samples.
TEST(Baselines, ProfileHash) {
    struct Case {
        std::vector<std::string> labels;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{}, ""},
        {{"a"}, "af63dc4c8601ec8c"},
        {{"a", "b"}, "e5beb1190415e670"},
        {{"b", "a"}, "e5beb1190415e670"},
        {{"l0"}, "8ad1007b553b341"},  // below 2^60: 15 digits, no padding
    };
    for (const auto& c : cases) EXPECT_EQ(Baselines::profileHash(c.labels), c.expected);
}

TEST(Baselines, MedianTakesTheUpperMiddleAndFallsBackToTheRuntime) {
    Baselines baselines;
    // The four A values sort to 100, 200, 300, 400, and index 4 / 2 holds 300. The B list below
    // shows that sorting happens: its middle is 100 as added but 200 once sorted.
    for (int64_t bytes : {400, 100, 300, 200}) baselines.add(sample("iOS 26.1", "A", "", bytes));
    for (int64_t bytes : {300, 100, 200}) baselines.add(sample("iOS 26.1", "B", "p", bytes));
    // This value must stay out of the iOS 26.1 medians; medians never cross runtimes.
    baselines.add(sample("iOS 26.5", "A", "", 999));

    struct Case {
        std::string runtime, deviceType, profile;
        std::optional<int64_t> expected;
    };
    // The fallback gives up the device type but not the profile. A has no sample with p, so the
    // three B samples answer 200; q has no sample on either device, so there is no median.
    const std::vector<Case> cases{
        {"iOS 26.1", "A", "", 300},      // even count: upper middle
        {"iOS 26.1", "B", "p", 200},     // odd count
        {"iOS 26.1", "Other", "", 300},  // device type fallback: the four A samples
        {"iOS 26.1", "A", "p", 200},     // fallback for a slim profile too
        {"iOS 26.1", "A", "q", std::nullopt}, {"iOS 27.2", "A", "", std::nullopt},
        {"iOS 26.5", "A", "", 999},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(baselines.median(c.runtime, c.deviceType, c.profile), c.expected)
            << c.runtime << " " << c.deviceType << " '" << c.profile << "'";
    }
}

TEST(Baselines, ThirteenthSampleDropsTheOldestOfItsCombinationOnly) {
    Baselines baselines;
    baselines.add(sample("iOS 26.1", "A", "p", 7));
    // Twelve samples fill this combination. The counter is also the time, so the sample of 0 bytes
    // is the oldest both by time and by position.
    for (int i = 0; i < 12; ++i) baselines.add(sample("iOS 26.1", "A", "", i, i));
    baselines.add(sample("iOS 26.1", "B", "", 77));
    baselines.add(sample("iOS 26.1", "A", "", 12, 12));

    // 15 samples went in and one was dropped. This is an assertion because the indexed reads below
    // need the entries to exist.
    ASSERT_EQ(baselines.samples.size(), 14u);
    EXPECT_EQ(baselines.samples.front().bytes, 7);  // the other combinations keep their place
    EXPECT_EQ(baselines.samples[1].bytes, 1);       // 0 was dropped
    // The p sample is at 0 and the values 1 to 11 at 1 to 11, which puts B at 12 and the newest
    // sample at 13.
    EXPECT_EQ(baselines.samples[12].bytes, 77);
    EXPECT_EQ(baselines.samples.back().bytes, 12);
}

TEST(Baselines, EstimatedSaving) {
    const int64_t gb = 1'000'000'000;
    Baselines baselines;
    baselines.add(sample("iOS 26.1", "A", "", 3 * gb));
    baselines.add(sample("iOS 26.5", "A", "", 3 * gb));
    baselines.add(sample("iOS 26.5", "A", "p", 2 * gb));
    // With -1 measured bytes, a plain subtraction from this median would need max + 1.
    baselines.add(sample("iOS 28.0", "A", "", std::numeric_limits<int64_t>::max()));

    struct Case {
        std::string runtime, profile;
        int64_t current;
        std::optional<int64_t> expected;
    };
    // The saving is the stock median less the slim median, or less the measured bytes when there
    // is no slim one: 3 GB - 2.5 GB = 500 MB. In the third row 3 GB - 2 GB gives 1 GB, where the
    // measured bytes would give 100 MB.
    const std::vector<Case> cases{
        {"iOS 26.1", "p", 2'500'000'000, 500'000'000},  // no slim median: the measured bytes
        {"iOS 26.1", "p", 3'200'000'000, 0},            // never below 0
        {"iOS 26.5", "p", 2'900'000'000, gb},           // the slim median wins
        {"iOS 26.1", "", 1, std::nullopt},              // stock profile
        {"iOS 27.2", "p", 1, std::nullopt},             // uncalibrated
        {"iOS 28.0", "p", -1, std::numeric_limits<int64_t>::max()},  // held, not overflowing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(baselines.estimatedSaving(c.runtime, "A", c.profile, c.current), c.expected)
            << c.runtime << " " << c.current;
    }
}

TEST(Baselines, SaveAndLoadRoundTrip) {
    testing::TempHome home;
    const auto file = home.path() / "support" / "baselines.json";
    const auto baselines = twoSamples();
    ASSERT_FALSE(baselines.save(file));
    EXPECT_EQ(Baselines::load(file), baselines);
    // A missing file is an empty store and not a failure, so the optional result is set here.
    EXPECT_EQ(Baselines::read(home.path() / "missing.json"), Baselines{});
}

TEST(Baselines, ABadSampleCostsOnlyItself) {
    testing::TempHome home;
    const auto file = home.path() / "support" / "baselines.json";
    const auto good = twoSamples();
    auto json = nlohmann::json{{"samples", good.samples}};
    auto& list = json["samples"];
    // The bad entry goes between the two good ones, so a reader that stopped at the first failure
    // would lose the second.
    list.insert(list.begin() + 1, {{"runtime", "iOS 26.1"}});  // keys missing
    // This is a copy, so the good first entry keeps its number.
    auto badlyTyped = list[0];
    badlyTyped["bytes"] = "many";
    list.push_back(badlyTyped);
    list.push_back(3);
    testing::writeText(file, json.dump());
    EXPECT_EQ(Baselines::read(file), good);
    EXPECT_EQ(Baselines::load(file), good);
}

TEST(Baselines, AFileThatDoesNotDecodeReadsAsNothing) {
    testing::TempHome home;
    const auto folder = home.path() / "support";
    const auto file = folder / "baselines.json";
    const auto saved = folder / "saved.json";
    Baselines baselines;
    baselines.add(sample("iOS 26.1", "A", "", 1));
    // A valid store as the link's target: the link case can then fail only because the path is a
    // link.
    ASSERT_FALSE(baselines.save(saved));

    struct Case {
        std::string name;
        std::function<void()> arrange;
    };
    // The text is captured by value because the parameter is gone when the closure runs; the path
    // outlives the closures and is captured by reference.
    const auto write = [&](std::string text) {
        return [&file, text] { ASSERT_FALSE(replaceFileAtomically(file, text)); };
    };
    const std::vector<Case> cases{
        {"not JSON", write("{\"samples\": [")},
        {"a list", write("[]")},
        {"no samples", write(R"({"sample": []})")},
        {"samples not a list", write(R"({"samples": 3})")},
        {"a link", [&] { std::filesystem::create_symlink(saved, file); }},
        {"a folder", [&] { std::filesystem::create_directory(file); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        // Clears what the case before left, be it a file, a link or an empty folder. For the link
        // only the link goes, not its target.
        std::filesystem::remove(file);
        c.arrange();
        // The FIFO has no writer, so a plain blocking open for reading would hang here instead of
        // failing.
        EXPECT_FALSE(Baselines::read(file)) << c.name;
        EXPECT_TRUE(Baselines::load(file).samples.empty()) << c.name;
    }
}

}  // namespace
}  // namespace kettle
