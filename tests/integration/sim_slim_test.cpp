// Slimming end to end: kettled slim/unslim and the Slimmer against stand-in simulators whose
// services are real processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "programs.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "settings/service_category.h"
#include "sim/simctl.h"
#include "sim/slimmer.h"
#include "standin_fixture.h"
#include "standin_simulators.h"
#include "temp_home.h"
#include "text_lines.h"

namespace kettle {
namespace {

using testing::lines;

using testing::StandinSimulators;

/// The message of a log line "<timestamp> <message>".
std::string message(const std::string& line) {
    // Cuts at the first space, so the timestamp must not contain one: "12:00:05 slim" gives
    // "slim". A line without a space comes back whole, because npos + 1 wraps round to 0.
    return line.substr(line.find(' ') + 1);
}

// rfind with position 0 can match at the very start alone, which makes this a starts-with test
// that does not scan the rest of the line.
size_t countOf(const std::vector<std::string>& journal, const std::string& prefix) {
    return static_cast<size_t>(
        std::count_if(journal.begin(), journal.end(),
                      [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

std::set<std::string> allServiceLabels(const std::string& udid) {
    return StandinSimulators::runningServices(udid);
}

class SlimTest : public testing::StandinFixture {
  protected:
    // Starts from a default Config, so a test states just what differs. The file goes where the
    // kettled child process reads it, so call this before running kettled. A failing ASSERT here
    // leaves this helper, not the calling test.
    void writeConfig(const std::function<void(Config&)>& change) {
        Config config;
        change(config);
        ASSERT_FALSE(config.save(Paths::config()));
    }
};

TEST_F(SlimTest, SlimsTwoSimulatorsAndTheirServicesEnd) {
    writeConfig([](Config& config) { config.keepLabels = {"com.apple.searchd"}; });
    // Read back from the saved file, so the expected labels follow the same configuration that
    // kettled loads and no count is hard-coded.
    const auto labels = Config::load(Paths::config()).labelsToDisable();
    ASSERT_FALSE(labels.empty());
    const auto phone = sims_.createBooted("Phone");
    const auto clone = sims_.createBooted("Clone 1 of Phone", "testing");
    const auto stock = allServiceLabels(phone);
    // Both simulators start the same services, which lets one stock set serve as the baseline for
    // both passes of the loop.
    ASSERT_EQ(allServiceLabels(clone), stock);
    ASSERT_TRUE(stock.contains("com.apple.searchd"));

    for (const auto& [udid, set] :
         {std::pair{phone, std::string("default")}, std::pair{clone, std::string("testing")}}) {
        std::vector<std::string> arguments{"slim", udid};
        // The default set is addressed by leaving --set out, so the loop covers both the implicit
        // and the explicit form.
        if (set != "default") arguments.insert(arguments.end(), {"--set", set});
        const auto slim = testing::runKettled(arguments);
        ASSERT_EQ(slim.status, 0) << slim.stdoutText << slim.stderrText;
        const auto out = lines(slim.stdoutText);
        ASSERT_EQ(out.size(), 2u) << slim.stdoutText;
        EXPECT_EQ(message(out[0]),
                  udid + ": disabling " + std::to_string(labels.size()) + " services");
        EXPECT_EQ(message(out[1]), "slim");

        // Exactly the configured labels are disabled, and exactly their processes are gone.
        EXPECT_EQ(Simctl::disabledLabels(udid, set),
                  std::set<std::string>(labels.begin(), labels.end()));
        // Erasing a label that is not in the set does nothing, so a configured label without a
        // running service does not upset the comparison.
        std::set<std::string> expected = stock;
        for (const auto& label : labels) expected.erase(label);
        EXPECT_EQ(allServiceLabels(udid), expected);
        EXPECT_TRUE(expected.contains("com.apple.searchd"));  // kept by keepLabels
        EXPECT_TRUE(expected.contains("com.apple.apsd"));     // push is opt-in
        EXPECT_TRUE(expected.contains("com.apple.SpringBoard"));
    }

    // A second pass over a slim simulator reads the overrides once and changes nothing.
    const auto before = StandinSimulators::launchctlJournal(phone);
    const auto again = testing::runKettled({"slim", phone});
    EXPECT_EQ(again.status, 0);
    const auto out = lines(again.stdoutText);
    ASSERT_EQ(out.size(), 1u) << again.stdoutText;
    EXPECT_EQ(message(out[0]), "slim");
    const auto after = StandinSimulators::launchctlJournal(phone);
    // One more journal entry means a single launchctl call: the read finds every label already
    // disabled, so no disable or bootout follows.
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back(), "launchctl print-disabled system");

    // The overrides persist: a reboot brings the slim set back, not the stock one.
    ASSERT_TRUE(sims_.shutdown(phone));
    // Checked before the boot, so the services found afterwards must have been started anew and
    // are not left over from the slimmed run.
    EXPECT_TRUE(StandinSimulators::runningServices(phone).empty());
    ASSERT_TRUE(sims_.boot(phone));
    std::set<std::string> slimSet = stock;
    for (const auto& label : labels) slimSet.erase(label);
    EXPECT_EQ(allServiceLabels(phone), slimSet);
}

TEST_F(SlimTest, UnslimLiftsOnlyManagedOverrides) {
    // Three categories keep the disabled set small, so the count of enable calls further down
    // shows that unslim touches the labels found disabled and not the whole managed list.
    writeConfig([](Config& config) { config.slimCategories = {"widgets", "search", "links"}; });
    const auto phone = sims_.createBooted("Phone");
    const auto stock = allServiceLabels(phone);
    ASSERT_EQ(testing::runKettled({"slim", phone}).status, 0);
    // Disabled directly through simctl, behind Kettle's back. It stands for an override somebody
    // else set, which unslim must leave in place.
    const auto foreign = testing::runProgram(
        "xcrun", {"simctl", "spawn", phone, "launchctl", "disable", "system/com.example.foreign"});
    ASSERT_EQ(foreign.status, 0) << foreign.stderrText;

    const auto unslim = testing::runKettled({"unslim", phone});
    ASSERT_EQ(unslim.status, 0) << unslim.stdoutText;
    const auto out = lines(unslim.stdoutText);
    ASSERT_EQ(out.size(), 1u) << unslim.stdoutText;
    EXPECT_EQ(message(out[0]), "overrides lifted; reboot the simulator to restart the services");
    EXPECT_EQ(Simctl::disabledLabels(phone, "default"),
              std::set<std::string>{"com.example.foreign"});
    EXPECT_NE(allServiceLabels(phone), stock);  // nothing is started again before a reboot

    ASSERT_TRUE(sims_.shutdown(phone));
    ASSERT_TRUE(sims_.boot(phone));
    // A busy machine may still be starting the last services when the boot is reported.
    for (int attempt = 0; attempt < 50 && allServiceLabels(phone) != stock; ++attempt) {
        // 50 attempts of 100 ms allow about 5 seconds of sleeping. If the services are still
        // incomplete then, the comparison below fails and shows the difference.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(allServiceLabels(phone), stock);

    const auto labels = Config::load(Paths::config()).labelsToDisable();
    // The journal outlives the reboot, so it still holds the enable calls made by unslim before
    // the shutdown: one for each configured label.
    EXPECT_EQ(countOf(StandinSimulators::launchctlJournal(phone), "launchctl enable"),
              labels.size());

    // Without any managed override: two reads, no enable, success.
    const auto journalBefore = StandinSimulators::launchctlJournal(phone);
    // An empty SlimResult means no failed labels and no error. The foreign override is still
    // present here and does not count as something to lift.
    EXPECT_EQ(Slimmer::unslim(phone, "default"), SlimResult{});
    auto expected = journalBefore;
    expected.insert(expected.end(), 2, "launchctl print-disabled system");
    EXPECT_EQ(StandinSimulators::launchctlJournal(phone), expected);
}

TEST_F(SlimTest, UnknownNamedOrShutDownSimulatorsAreRefusedInPlainWords) {
    writeConfig([](Config& config) { config.slimCategories = {"widgets"}; });
    const auto asleep = sims_.create("Asleep");
    const std::string unknown = "0A1B2C3D-0000-4000-8000-00000000FFFF";
    // The argument is looked up as a udid, so the name "Asleep" is not found although such a
    // simulator exists. Given its udid, the simulator is found and the message uses its name.
    const std::pair<std::string, std::string> cases[] = {
        {unknown, "error: no simulator " + unknown},
        {"Asleep", "error: no simulator Asleep"},
        {asleep, "error: Asleep is not booted; boot it first"},
    };
    for (const char* command : {"slim", "unslim"}) {
        for (const auto& [udid, expected] : cases) {
            SCOPED_TRACE(std::string(command) + " " + udid);
            const auto result = testing::runKettled({command, udid});
            EXPECT_EQ(result.status, 1);
            const auto out = lines(result.stdoutText);
            ASSERT_EQ(out.size(), 1u) << result.stdoutText;
            // The error arrives on stdout as an ordinary log line with a timestamp, hence
            // message() and not stderr.
            EXPECT_EQ(message(out[0]), expected);
        }
    }
    // The set is honoured: a simulator of the testing set is unknown in the default set.
    const auto clone = sims_.createBooted("Clone", "testing");
    EXPECT_EQ(testing::runKettled({"slim", clone}).status, 1);
    EXPECT_EQ(testing::runKettled({"slim", clone, "--set", "testing"}).status, 0);
}

TEST_F(SlimTest, SlimmingOffStillReadsOnce) {
    writeConfig([](Config& config) {
        // With both switches off no label is left to disable, yet the overrides are still read, so
        // the journal holds that one read and the "disabling" line is missing.
        config.slimEnabled = false;
        config.suppressAudio = false;
    });
    const auto phone = sims_.createBooted("Phone");
    const auto result = testing::runKettled({"slim", phone});
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(lines(result.stdoutText).size(), 1u);
    EXPECT_EQ(message(lines(result.stdoutText)[0]), "slim");
    EXPECT_EQ(StandinSimulators::launchctlJournal(phone),
              std::vector<std::string>{"launchctl print-disabled system"});
}

TEST_F(SlimTest, AtMostEightLabelCommandsInFlight) {
    home_.setEnv("KETTLE_STANDIN_LAUNCHCTL_SECONDS", "0.05");
    const auto phone = sims_.createBooted("Phone");
    // An unmanaged label goes first, at index 0. Slimmer has to drop it from the request, and the
    // later loop relies on its position.
    std::vector<std::string> wanted{"com.example.not-managed"};
    for (const auto& label : ServiceCategory::managedLabels()) {
        // The size is tested before the push and starts at 1, so the loop ends with 21 entries: 20
        // managed labels and the foreign one. That is why the log must say 20.
        if (wanted.size() == 21) break;
        wanted.push_back(label);
    }
    std::vector<std::string> logged;
    const auto result = Slimmer::slim(phone, "default", wanted,
                                      [&](std::string_view line) { logged.emplace_back(line); });
    EXPECT_TRUE(result.succeeded()) << result.error.value_or("");
    EXPECT_EQ(logged, std::vector<std::string>{phone + ": disabling 20 services"});

    const auto counts = StandinSimulators::launchctlCounts(phone);
    // The fallbacks are chosen to fail: a missing counter reads as 99 here and as 0 in the next
    // check, so absent counts cannot pass.
    EXPECT_LE(counts.value("maxInFlight", 99), 8);
    EXPECT_GT(counts.value("maxInFlight", 0), 1);  // they did run side by side
    // 20 labels with one disable and one bootout each make 40 calls. The other 2 are launchctl
    // calls that are not tied to a label, such as reading the overrides.
    EXPECT_EQ(counts.value("count", 0), 2 + 40);

    // Each label: disable before bootout; the foreign label is never touched.
    const auto journal = StandinSimulators::launchctlJournal(phone);
    // Starts at 1 to skip the foreign label, for which no disable or bootout may be found.
    for (size_t i = 1; i < wanted.size(); ++i) {
        const auto disable =
            std::find(journal.begin(), journal.end(), "launchctl disable system/" + wanted[i]);
        const auto bootout =
            std::find(journal.begin(), journal.end(), "launchctl bootout system/" + wanted[i]);
        ASSERT_NE(disable, journal.end()) << wanted[i];
        ASSERT_NE(bootout, journal.end()) << wanted[i];
        // Iterators into the same journal compare by position. The two ASSERTs above come first
        // because a missing command would yield end() and make the order meaningless.
        EXPECT_LT(disable, bootout) << wanted[i];
    }
    EXPECT_EQ(countOf(journal, "launchctl disable system/com.example"), 0u);
}

TEST_F(SlimTest, AnOverrideThatDoesNotTakeIsReported) {
    const auto phone = sims_.create("Phone");
    // Written while the simulator is still shut down, so the setting is in place before the boot
    // and before any override is attempted.
    StandinSimulators::writeSettings(phone, "default",
                                     {{"ignoredOverrides", {"com.apple.chronod"}}});
    ASSERT_TRUE(sims_.boot(phone));
    const std::vector<std::string> wanted{"com.apple.PosterBoard", "com.apple.chronod",
                                          "com.apple.liveactivitiesd"};
    // The empty braces pass an empty log callback, so slim has to work without a listener.
    const auto result = Slimmer::slim(phone, "default", wanted, {});
    // One of the three overrides fails. The result names just that label, and the count in the
    // message is 1; the two that took are not listed.
    EXPECT_EQ(result, (SlimResult{{"com.apple.chronod"}, "1 overrides did not take"}));

    // unslim reports managed overrides it could not lift; here all of them go.
    EXPECT_EQ(Slimmer::unslim(phone, "default"), SlimResult{});
}

}  // namespace
}  // namespace kettle
