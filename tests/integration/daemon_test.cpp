// kettled run and kettled once end to end: the governor slims, throttles and shuts down real
// stand-in simulators, reloads its configuration, samples baselines and records history, and
// the loop runs the queue step and ends on SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/atomic_file.h"
#include "base/json_file.h"
#include "eventually.h"
#include "governor/daemon_state.h"
#include "memory/baselines.h"
#include "memory/savings_history.h"
#include "platform/priority.h"
#include "platform/spawn.h"
#include "programs.h"
#include "queue/agent_queue.h"
#include "queue/queue_db.h"
#include "running_daemon.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "settings/service_category.h"
#include "sim/incident_log.h"
#include "sim/queue_home.h"
#include "standin_fixture.h"
#include "standin_simulators.h"
#include "temp_home.h"

namespace kettle {
namespace {

using testing::eventually;

using namespace std::chrono_literals;
using testing::StandinSimulators;

using Daemon = testing::RunningDaemon;

class DaemonTest : public testing::StandinFixture {
  protected:
    // Starts from the defaults with a one-second poll, and applies `change` last so that a test
    // can override the poll too. save returns an error that is true on failure, hence
    // ASSERT_FALSE. The assertion leaves only this helper, not the calling test. A call while the
    // daemon runs replaces the whole file, so earlier changes are lost unless `change` makes them
    // again.
    void writeConfig(const std::function<void(Config&)>& change) {
        Config config;
        config.pollSeconds = 1;
        change(config);
        ASSERT_FALSE(config.save(Paths::config()));
    }

    // Empty until a first pass has written the file, so tests use has_value() to wait for that
    // pass.
    std::optional<DaemonState> state() const { return DaemonState::load(Paths::state()); }

    // The result points into `state`, so the caller must keep that object alive while using it.
    // Null means the simulator is not listed.
    const SimulatorState* find(const DaemonState& state, const std::string& udid) const {
        for (const auto& sim : state.simulators) {
            if (sim.udid == udid) return &sim;
        }
        return nullptr;
    }

    /// Whether the latest state shows every one of `udids` slim.
    bool allSlim(const std::vector<std::string>& udids) const {
        // No state yet, or a simulator the daemon has not listed yet, counts as not slim, so a
        // caller that polls goes on waiting instead of failing.
        const auto current = state();
        if (!current) return false;
        return std::all_of(udids.begin(), udids.end(), [&](const std::string& udid) {
            const auto* sim = find(*current, udid);
            return sim != nullptr && sim->slim == SlimStatus::slim;
        });
    }

    std::filesystem::path log() const { return home_.path() / "kettled.out"; }
};

/// The services of `udid` still running among `labels`.
std::vector<std::string> runningAmong(const std::string& udid,
                                      const std::vector<std::string>& labels) {
    // One snapshot serves all the labels, so they are judged at the same moment. The result keeps
    // the order of `labels`.
    const auto running = StandinSimulators::runningServices(udid);
    std::vector<std::string> result;
    for (const auto& label : labels) {
        // A label outside the managed set is skipped even when its service runs, so an empty
        // result speaks only for managed services.
        if (running.contains(label) && ServiceCategory::managedLabels().contains(label)) {
            result.push_back(label);
        }
    }
    return result;
}

TEST_F(DaemonTest, OncePrintsEveryBootedSimulator) {
    // A home without simulators is no error: the pass still has to exit with 0.
    const auto empty = testing::runKettled({"once"});
    EXPECT_EQ(empty.status, 0) << empty.stderrText;

    sims_.createBooted("Phone One");
    sims_.createBooted("Clone 1 of Phone", "testing");
    const auto result = testing::runKettled({"once"});
    EXPECT_EQ(result.status, 0) << result.stderrText;
    EXPECT_NE(result.stdoutText.find("Phone One"), std::string::npos) << result.stdoutText;
    EXPECT_NE(result.stdoutText.find("Clone 1 of Phone"), std::string::npos) << result.stdoutText;
    // The single pass also writes state.json, so it can be checked here with no daemon running.
    const auto written = state();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->simulators.size(), 2u);
}

TEST_F(DaemonTest, RunWritesEveryConfigKeyBeforeTheFirstPassAndEndsOnSIGTERM) {
    Daemon daemon(log());
    ASSERT_TRUE(eventually([&] { return daemon.count("kettled started (pid ") == 1; }));
    // The started line is in the log by now, and the file must already be there. It is read before
    // the test waits for state.json.
    const auto config = JSONFile::read(Paths::config());
    ASSERT_TRUE(config);
    // Pins the number of keys in the written file: a setting added to or dropped from Config
    // changes this figure.
    EXPECT_EQ(config->size(), 26u);
    EXPECT_EQ(daemon.messages().front(),
              "kettled started (pid " + std::to_string(daemon.pid()) + ")");
    // The first state shows that a pass has written its result, so the signal sent by stop()
    // arrives after the start-up work.
    ASSERT_TRUE(eventually([&] { return state().has_value(); }));
    // The daemon now sleeps for most of the default five seconds.
    EXPECT_EQ(daemon.stop(), 0);
}

TEST_F(DaemonTest, RunKeepsASettingsFileItCannotUseAndSaysWhyOnce) {
    // The string "2" makes the file unusable although buildSlots is a valid number, so the problem
    // line speaks of the defaults, not of a single setting.
    const std::string mine = R"({"buildSlots": 3, "pollSeconds": "2"})";
    testing::writeText(Paths::config(), mine);
    const std::string problem =
        Paths::config().string() +
        ": pollSeconds must be a number; using the defaults until it is fixed";
    Daemon daemon(log());
    ASSERT_TRUE(eventually([&] { return state().has_value(); }));
    // Compared as text, so even a rewrite with equal values but other spacing would fail.
    EXPECT_EQ(readFile(Paths::config()), mine);
    EXPECT_EQ(daemon.count(problem), 1u);

    // A second process reads the same file and must report the same problem. The newlines around
    // it demand a line of its own.
    const auto status = testing::runKettled({"status"});
    EXPECT_NE(status.stdoutText.find("\n" + problem + "\n"), std::string::npos)
        << status.stdoutText;
    EXPECT_EQ(daemon.stop(), 0);
}

TEST_F(DaemonTest, QueueStepRunsAfterTheThirdPassAndNotBefore) {
    // Three seconds between passes leave time to read the request after the second pass and before
    // the third can expire it.
    writeConfig([](Config& config) { config.pollSeconds = 3; });
    const auto db = (AgentQueue::home() / "queue.db").string();
    AgentQueue::configured();  // creates the database
    {
        // The block ends this QueueDB before the daemon starts to use the same database.
        QueueDB queue(db);
        // Creation, last sight and expiry all lie a minute back, so the request is already
        // overdue. It stays queued only because the queue step has not run yet.
        const double past = secondsSince1970(Clock::now()) - 60;
        queue.rows(
            "INSERT INTO requests (id, agent, kinds, minutes, state, created, last_seen, "
            "expires_at) VALUES ('req_000000000001', 'a1', '[\"iphone\"]', 10, 'queued', ?, ?, ?)",
            {past, past, past});
    }
    // Opens the database anew for each look. Taking row 0 is sound because the test inserted
    // exactly one request.
    auto requestState = [&] {
        QueueDB queue(db);
        return queue.rows("SELECT state FROM requests")[0].s("state").value_or("");
    };
    // Every pass replaces state.json, so each new file is one pass; one with a heartbeat is
    // the state of the pass before, written again while a pass runs long.
    ino_t lastFile = 0;
    int passes = 0;
    // Counts a pass when the inode of state.json differs from the last one seen. Two replacements
    // between two calls count as one, so `passes` can lag behind the daemon. A heartbeat file
    // updates lastFile without adding a pass.
    auto countPasses = [&] {
        struct stat info {};
        if (::stat(Paths::state().c_str(), &info) == 0 && info.st_ino != lastFile) {
            lastFile = info.st_ino;
            const auto current = state();
            if (current && !current->heartbeatAt) ++passes;
        }
    };

    Daemon daemon(log());
    ASSERT_TRUE(eventually([&] {
        countPasses();
        return passes >= 2;
    }));
    EXPECT_EQ(requestState(), "queued");
    ASSERT_TRUE(eventually([&] {
        countPasses();
        return requestState() == "expired";
    }));
    // The daemon may have replaced the file after the last count but before the request was seen
    // as expired, so count once more before comparing.
    countPasses();
    EXPECT_GE(passes, 3);
}

TEST_F(DaemonTest, EnforcedCapShutsTheNewestSimulatorDownOnce) {
    writeConfig([](Config& config) {
        config.maxBootedSimulators = 1;
        config.enforceMaxBooted = true;
    });
    const auto older = sims_.createBooted("Older");
    std::this_thread::sleep_for(1100ms);  // boot times differ by whole seconds at least
    const auto newer = sims_.createBooted("Newer");
    // The queue's folder exists before the daemon starts. The incident checked below is loaded
    // from it.
    std::filesystem::create_directories(queueHome());
    Daemon daemon(log());
    ASSERT_TRUE(eventually([&] { return StandinSimulators::launchdSim(newer) == 0; }, 120s));
    // The process being gone is not enough: this waits until a later pass has itself seen a single
    // simulator left.
    ASSERT_TRUE(eventually([&] {
        const auto current = state();
        return current && current->simulators.size() == 1;
    }));
    EXPECT_NE(StandinSimulators::launchdSim(older), 0);
    EXPECT_EQ(daemon.count("shutting down Newer (" + newer + "): over the booted cap"), 1u);
    // With the exact line above found once, one match for the general text proves that Older got
    // no such line and that Newer got it only once.
    EXPECT_EQ(daemon.count("shutting down"), 1u);
    // Whoever held it learns why from the queue.
    ASSERT_TRUE(eventually([&] { return !IncidentLog::load(queueHome()).empty(); }));
    const auto kept = IncidentLog::load(queueHome());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].udid, newer);
    EXPECT_EQ(kept[0].cause, SimIncident::Cause::bootedCap);
    // The figures are those of the decision, not of the time after it: two booted against a cap of
    // one.
    EXPECT_EQ(kept[0].figures.at("booted"), 2);
    EXPECT_EQ(kept[0].figures.at("max_booted"), 1);
}

// Adds no behaviour. The separate suite name lets a gtest filter select or leave out the tests
// whose waits may last minutes.
class DaemonSlowTest : public DaemonTest {};

TEST_F(DaemonSlowTest, SlimsThrottlesAndFollowsTheConfiguration) {
    writeConfig([](Config&) {});
    const auto phone = sims_.createBooted("Phone");
    const auto clone = sims_.createBooted("Clone 1 of Phone", "testing");
    const auto labels = Config::load(Paths::config()).labelsToDisable();
    // Guards the check after slimming: had none of these services run to begin with, an empty list
    // later would prove nothing.
    ASSERT_FALSE(runningAmong(phone, labels).empty());

    Daemon daemon(log());
    ASSERT_TRUE(eventually([&] { return allSlim({phone, clone}); }, 300s));
    // A copy, kept in a variable because find() below returns pointers into it.
    const auto slim = *state();
    for (const auto& udid : {phone, clone}) {
        EXPECT_EQ(runningAmong(udid, labels), std::vector<std::string>{}) << udid;
        const auto* sim = find(slim, udid);
        EXPECT_GT(sim->throttledProcesses, 0);
        EXPECT_EQ(sim->labelsRemaining, 0);
        ASSERT_TRUE(eventually([&] {
            // Every process of the simulator, the ones started since included, runs at nice 10.
            const auto root = StandinSimulators::launchdSim(udid);
            const auto group = StandinSimulators::processGroup(root);
            return std::all_of(group.begin(), group.end(), [](pid_t pid) {
                // A process without a readable nice value, such as one that ended after the group
                // was listed, counts as 10 and does not hold up the wait.
                return platform::niceValue(pid).value_or(10) >= 10;
            });
        }));
    }

    // Another category: the next pass reloads and disables its services too.
    const auto pushLabels = ServiceCategory::labelsFor({"push"}, {});
    // The phone is already slim, yet these services still run, so the default categories do not
    // cover all of them and the next change has something to do.
    ASSERT_FALSE(runningAmong(phone, pushLabels).empty());
    writeConfig([](Config& config) { config.slimCategories.push_back("push"); });
    ASSERT_TRUE(eventually([&] { return runningAmong(phone, pushLabels).empty(); }, 300s));
    ASSERT_TRUE(eventually([&] { return allSlim({phone, clone}); }, 300s));

    // Without config.json the defaults come back at the next pass: the same line as the first
    // load of the file written above, which held the default categories.
    std::string ids;
    // Joins the ids with commas and puts none before the first: "a" and "b" become "a,b".
    for (const auto& id : ServiceCategory::defaultIDs()) ids += (ids.empty() ? "" : ",") + id;
    const auto defaults = "config loaded: slim=true categories=" + ids + " priority=nice";
    // The load that added push logged another category list, so this line still stands at one.
    // Removing the file has to bring the second.
    EXPECT_EQ(daemon.count(defaults), 1u);
    std::filesystem::remove(Paths::config());
    EXPECT_TRUE(eventually([&] { return daemon.count(defaults) == 2; }));
}

TEST_F(DaemonSlowTest, ObservesABaselineAndRecordsHistoryOnceAMinute) {
    // A few labels, so that the simulator is surely slim well before its sampling window.
    writeConfig([](Config& config) { config.slimCategories = {"push"}; });
    const auto phone = sims_.createBooted("Phone");
    Daemon daemon(log());
    // A zero TimePoint is the clock's epoch, so the whole history is loaded. The poll has to catch
    // the first point before a second joins it.
    ASSERT_TRUE(eventually([&] { return SavingsHistory::load(TimePoint{}).size() == 1; }));
    ASSERT_TRUE(eventually([&] { return !Baselines::load().samples.empty(); }, 200s));
    const auto samples = Baselines::load().samples;
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].source, "observed");
    // The hash is worked out again from the configuration file, which ties the sample to the set
    // of labels disabled while it was taken.
    EXPECT_EQ(samples[0].profile,
              Baselines::profileHash(Config::load(Paths::config()).labelsToDisable()));
    EXPECT_GT(samples[0].processes, 1);
    EXPECT_EQ(daemon.count("Phone: slim baseline "), 1u);
    // With points at about 0, 60 and 120 s there are three. The upper bound therefore also needs
    // the baseline to arrive before a fourth point, at about 180 s.
    const auto points = SavingsHistory::load(TimePoint{});
    // Ninety seconds or more after the boot: one point a minute since the first pass.
    EXPECT_GE(points.size(), 2u);
    EXPECT_LE(points.size(), 3u);
    for (size_t i = 1; i < points.size(); ++i) EXPECT_GE(points[i].t - points[i - 1].t, 60s);
    const auto current = state();
    ASSERT_TRUE(current && current->savings24h);
    // The observed sample does not take the simulator's runtime and model off this list.
    EXPECT_EQ(current->uncalibrated, std::vector<std::string>{"iOS 26.5 iPhone-17-Pro"});
}

}  // namespace
}  // namespace kettle
