/*
 * Checks the daemon's state file in both directions, and the answers computed from a loaded state.
 * fullState supplies a filled-in state that is encoded, compared with exact text, or damaged one
 * key at a time; loadText sends a text through a temporary file and gives back an empty optional
 * when the file is rejected. The freshness and liveness tests pass the current time in as an
 * argument, so they don't depend on the real clock.
 */
#include "governor/daemon_state.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "base/json_file.h"
#include "sample_state.h"
#include "temp_home.h"

namespace kettle {
namespace {

using nlohmann::json;

// The text must be a valid timestamp: the optional is dereferenced unchecked, so a typo in a test
// is undefined behaviour and not a failed expectation.
TimePoint at(const char* text) {
    return *parseISO8601(text);
}

/// A state with every optional part present.
DaemonState fullState() {
    DaemonState state;
    state.updatedAt = at("2025-03-14T09:26:53Z");
    state.pid = 4242;
    // The fields not set below, such as the udid, the memory and the audio output, come from the
    // shared sample, so a change there also changes the text in ExactFileText.
    SimulatorState sim = testing::sampleSimulator();
    sim.deviceSet = "/Users/me/Library/Developer/XCTestDevices";
    sim.cpuPercent = 3.25;
    sim.slim = SlimStatus::failed;
    sim.labelsRemaining = 2;
    sim.slimError = "launchctl exited 5";
    sim.throttledProcesses = 21;
    sim.bootedAt = at("2025-03-14T09:20:00Z");
    sim.deviceType = "iPhone 16 Pro";
    state.simulators = {sim};
    state.alerts = {{LimitAlert::Kind::error, "Kettle couldn\u2019t turn down it."}};
    // The values are positional: average bytes, peak bytes, GB hours and active minutes. The
    // average is 512 MiB.
    state.savings24h = SavingsSummary{536'870'912, 1'181'116'006, 0.8, 95};
    // The zero GB hours are there to show that a whole floating-point number is written as 0.0 and
    // not as 0.
    state.savings7d = SavingsSummary{1, 2, 0, 3};
    state.uncalibrated = std::vector<std::string>{"iOS 26.1 iPhone 16 Pro"};
    // In order: performance cores, efficiency cores, memory (32 GiB), percent of memory available
    // and swap used.
    state.machine = MachineInfo{10, 4, 34'359'738'368, 61, 0};
    state.builds = BuildGate::Status{1, 2};
    return state;
}

std::optional<DaemonState> loadText(const std::string& text) {
    testing::TempHome home;
    const auto file = home.path() / "state.json";
    testing::writeText(file, text);
    return DaemonState::load(file);
}

// The comparison is byte for byte, so it fixes the form as well as the values: sorted keys,
// two-space indent, slashes written as \/, and the curly apostrophe as plain UTF-8 instead of an
// escape.
TEST(DaemonState, ExactFileText) {
    const char* expected = R"({
  "alerts": [
    {
      "kind": "error",
      "message": "Kettle couldn’t turn down it."
    }
  ],
  "builds": {
    "running": 1,
    "waiting": 2
  },
  "machine": {
    "efficiencyCores": 4,
    "memoryAvailablePercent": 61,
    "memoryBytes": 34359738368,
    "performanceCores": 10,
    "swapUsedBytes": 0
  },
  "pid": 4242,
  "savings24h": {
    "activeMinutes": 95,
    "averageBytes": 536870912,
    "gbHours": 0.8,
    "peakBytes": 1181116006
  },
  "savings7d": {
    "activeMinutes": 3,
    "averageBytes": 1,
    "gbHours": 0.0,
    "peakBytes": 2
  },
  "simulators": [
    {
      "audioOutput": "KettleSilence_UID",
      "audioRoutePending": false,
      "bootedAt": "2025-03-14T09:20:00Z",
      "cpuPercent": 3.25,
      "deviceSet": "\/Users\/me\/Library\/Developer\/XCTestDevices",
      "deviceType": "iPhone 16 Pro",
      "estimatedSavedBytes": 671088640,
      "labelsRemaining": 2,
      "memoryBytes": 1288490188,
      "name": "iPhone 16 Pro",
      "processes": 23,
      "runtime": "iOS 26.1",
      "slim": "failed",
      "slimError": "launchctl exited 5",
      "throttledProcesses": 21,
      "udid": "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"
    }
  ],
  "uncalibrated": [
    "iOS 26.1 iPhone 16 Pro"
  ],
  "updatedAt": "2025-03-14T09:26:53Z"
})";
    EXPECT_EQ(JSONFile::encode(json(fullState())), expected);
}

// Both sides are compared as JSON values, so key order and spacing don't matter here. Unset
// optional fields must have no key at all, not a null, while plain fields appear even when they
// are zero or empty.
TEST(DaemonState, AbsentFieldsAreLeftOutAndEmptyListsKept) {
    DaemonState state;
    state.updatedAt = at("2025-03-14T09:26:53Z");
    state.pid = 7;
    SimulatorState sim;
    sim.udid = "U";
    state.simulators = {sim};
    const json encoded = state;
    EXPECT_EQ(encoded, json::parse(R"({"updatedAt": "2025-03-14T09:26:53Z", "pid": 7,
        "alerts": [], "simulators": [{"udid": "U", "name": "", "runtime": "", "deviceSet": "",
        "processes": 0, "memoryBytes": 0, "cpuPercent": 0.0, "slim": "pending",
        "labelsRemaining": 0, "throttledProcesses": 0}]})"));
}

TEST(DaemonState, RoundTripsThroughItsFile) {
    testing::TempHome home;
    const auto file = home.path() / "state.json";
    DaemonState bare;
    bare.updatedAt = at("2030-01-01T00:00:00Z");
    DaemonState busy = fullState();
    // fullState leaves these two times unset, and its exact text has no key for them. This state
    // is what covers writing and reading them.
    busy.passStartedAt = at("2025-03-14T09:26:58Z");
    busy.heartbeatAt = at("2025-03-14T09:27:40Z");
    for (const auto& state : {fullState(), bare, busy}) {
        ASSERT_FALSE(JSONFile::write(state, file));
        EXPECT_EQ(DaemonState::load(file), state);
    }
}

// The undamaged text is loaded first, so that a later rejection can be put down to the one change
// made by each case.
TEST(DaemonState, LoadRejectsMissingRequiredKeysAndBadValues) {
    const json valid = fullState();
    EXPECT_TRUE(loadText(valid.dump()));

    struct Case {
        const char* name;
        json::json_pointer pointer;
        std::optional<json> replacement;  ///< nothing removes the key
    };
    // Optional parts are checked too: bootedAt, savings24h and machine may be absent, but a wrong
    // type or a missing member inside them rejects the whole file. The pid 4294967296 is 2^32,
    // which would become 0 if it were cut to 32 bits.
    const std::vector<Case> cases{
        {"updatedAt", json::json_pointer("/updatedAt"), std::nullopt},
        {"pid", json::json_pointer("/pid"), std::nullopt},
        {"simulators", json::json_pointer("/simulators"), std::nullopt},
        {"alerts", json::json_pointer("/alerts"), std::nullopt},
        {"throttledProcesses", json::json_pointer("/simulators/0/throttledProcesses"),
         std::nullopt},
        {"udid", json::json_pointer("/simulators/0/udid"), std::nullopt},
        {"cpuPercent", json::json_pointer("/simulators/0/cpuPercent"), std::nullopt},
        {"alert message", json::json_pointer("/alerts/0/message"), std::nullopt},
        {"unknown slim", json::json_pointer("/simulators/0/slim"), json("thin")},
        {"unknown kind", json::json_pointer("/alerts/0/kind"), json("warning")},
        {"date with fraction", json::json_pointer("/updatedAt"), json("2025-03-14T09:26:53.5Z")},
        {"fractional count", json::json_pointer("/simulators/0/processes"), json(2.5)},
        {"pid out of range", json::json_pointer("/pid"), json(4'294'967'296)},
        {"null required", json::json_pointer("/pid"), json(nullptr)},
        {"text bootedAt", json::json_pointer("/simulators/0/bootedAt"), json(12)},
        {"summary without peak", json::json_pointer("/savings24h/peakBytes"), std::nullopt},
        {"machine field", json::json_pointer("/machine/memoryBytes"), json("lots")},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that damage does not add up.
        json broken = valid;
        if (c.replacement) {
            broken[c.pointer] = *c.replacement;
        } else {
            // A JSON pointer can't erase its own target, so the key is erased from its parent. For
            // /savings24h/peakBytes that is peakBytes within savings24h; for /pid the parent is
            // the root object.
            broken[c.pointer.parent_pointer()].erase(c.pointer.back());
        }
        EXPECT_FALSE(loadText(broken.dump())) << c.name;
    }
    // The first two are not valid JSON; the last two are, but they hold no object.
    for (const char* text : {"", "{", "[]", "null"}) EXPECT_FALSE(loadText(text)) << text;
    testing::TempHome home;
    EXPECT_FALSE(DaemonState::load(home.path() / "absent.json"));
}

// The counterpart of the rejections above: optional keys may go missing, and unknown keys are
// ignored at the top level and inside a simulator.
TEST(DaemonState, LoadAcceptsMissingOptionalKeysAndUnknownOnes) {
    json text = fullState();
    for (const char* key : {"savings24h", "savings7d", "uncalibrated", "machine", "builds"}) {
        text.erase(key);
    }
    for (const char* key : {"slimError", "bootedAt", "audioOutput", "audioRoutePending",
                            "deviceType", "estimatedSavedBytes"}) {
        text["simulators"][0].erase(key);
    }
    text["future"] = {{"anything", 1}};
    text["simulators"][0]["color"] = "blue";
    // Erased above and now put back as null, since an optional key holding null must read the same
    // as an absent one. A required key holding null is rejected.
    text["savings7d"] = nullptr;
    // A count written with a zero fraction is accepted as 23, whereas 2.5 is refused.
    text["simulators"][0]["processes"] = 23.0;
    const auto state = loadText(text.dump());
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->savings24h);
    EXPECT_FALSE(state->savings7d);
    EXPECT_FALSE(state->uncalibrated);
    EXPECT_FALSE(state->simulators[0].bootedAt);
    EXPECT_EQ(state->simulators[0].processes, 23);
}

// An age equal to the limit is already stale. Polling every 2 s gives 3 × 2 = 6, so the 15 s floor
// applies: 14 is fresh and 15 is not. Polling every 10 s gives 30, so 29 is fresh. The age of -3
// is a state dated in the future, which counts as fresh.
TEST(DaemonState, IsFresh) {
    struct Case {
        double pollSeconds;
        int ageSeconds;
        bool fresh;
    };
    // The limit is the larger of 3 × pollSeconds and 15 s.
    for (const auto& c :
         {Case{2, 14, true}, Case{2, 15, false}, Case{5, 14, true}, Case{5, 15, false},
          Case{10, 29, true}, Case{10, 30, false}, Case{10, 20, true}, Case{5, -3, true}}) {
        DaemonState state;
        state.updatedAt = at("2025-03-14T09:26:53Z");
        EXPECT_EQ(
            state.isFresh(c.pollSeconds, state.updatedAt + std::chrono::seconds(c.ageSeconds)),
            c.fresh)
            << c.pollSeconds << " " << c.ageSeconds;
    }
}

// A state too old to be fresh is still live if a pass began less than 600 s ago and the heartbeat
// is younger than the freshness limit. Both times are needed: a 300 s old state with a pass of 295
// s and a heartbeat of 14 s is live, but with either time absent it is not.
TEST(DaemonState, IsLiveWhileAPassUnderWaySaysSo) {
    struct Case {
        const char* name;
        int age;
        std::optional<int> passAge;
        std::optional<int> heartbeatAge;
        bool live;
    };
    // pollSeconds 5: a limit of 15 s.
    for (const auto& c :
         {Case{"fresh", 14, std::nullopt, std::nullopt, true},
          Case{"old", 15, std::nullopt, std::nullopt, false}, Case{"long pass", 300, 295, 14, true},
          Case{"heartbeat too old", 300, 295, 15, false},
          Case{"pass of just under ten minutes", 700, 599, 1, true},
          Case{"pass of ten minutes", 700, 600, 1, false},
          Case{"heartbeat without a pass start", 300, std::nullopt, 1, false},
          Case{"pass start without a heartbeat", 300, 10, std::nullopt, false}}) {
        DaemonState state;
        const auto now = at("2025-03-14T09:26:53Z");
        state.updatedAt = now - std::chrono::seconds(c.age);
        if (c.passAge) state.passStartedAt = now - std::chrono::seconds(*c.passAge);
        if (c.heartbeatAge) state.heartbeatAt = now - std::chrono::seconds(*c.heartbeatAge);
        EXPECT_EQ(state.isLive(5, now), c.live) << c.name;
    }
}

// An empty state sums to zero, and a simulator without an estimate adds nothing, so the saved
// bytes are 40 with only the first one set.
TEST(DaemonState, DerivedSums) {
    DaemonState state;
    EXPECT_EQ(state.totalMemoryBytes(), 0);
    EXPECT_EQ(state.totalProcesses(), 0);
    EXPECT_EQ(state.estimatedSavedBytes(), 0);
    SimulatorState a, b;
    a.memoryBytes = 100;
    a.processes = 3;
    a.estimatedSavedBytes = 40;
    b.memoryBytes = 50;
    b.processes = 2;
    state.simulators = {a, b};
    EXPECT_EQ(state.totalMemoryBytes(), 150);
    EXPECT_EQ(state.totalProcesses(), 5);
    EXPECT_EQ(state.estimatedSavedBytes(), 40);

    // A state file can hold any 64-bit numbers: the sums are held at the end of the range.
    constexpr auto most = std::numeric_limits<int64_t>::max();
    // Adding 1 to the largest value would overflow a signed integer, which is undefined behaviour,
    // so the sums have to check before they add.
    a = {};
    a.memoryBytes = a.processes = most;
    a.estimatedSavedBytes = most;
    b.memoryBytes = b.processes = 1;
    b.estimatedSavedBytes = 1;
    state.simulators = {a, b};
    EXPECT_EQ(state.totalMemoryBytes(), most);
    EXPECT_EQ(state.totalProcesses(), most);
    EXPECT_EQ(state.estimatedSavedBytes(), most);
}

}  // namespace
}  // namespace kettle
