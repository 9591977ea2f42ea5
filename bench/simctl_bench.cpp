// Kettle's own cost of listing simulators and of a slim pass, each beside the cost of the
// stand-in commands it runs: the inventory over 3 sets of 50 simulators, and a slim pass of
// 100 labels in one booted simulator.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/shell.h"
#include "settings/service_category.h"
#include "sim/simctl.h"
#include "sim/slimmer.h"

namespace {

namespace fs = std::filesystem;
using namespace kettle;

/// A temporary HOME with 3 device sets of 50 stand-in simulators and one booted simulator.
class Fixture {
  public:
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "kettle-bench-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        setenv("HOME", root_.c_str(), 1);
        setenv("KETTLE_STANDIN_ROOT", (root_ / "standin").c_str(), 1);
        setenv("KETTLE_STANDIN_PROCESS_KB", "64", 1);
        setenv("KETTLE_STANDIN_BOOT_SECONDS", "0", 1);
        // "default" must stay first: extraSets() leaves out the first entry, and the booted
        // simulator is taken from that set.
        sets_ = {"default", "testing", (root_ / "third set").string()};
        for (const auto& set : sets_) {
            for (int i = 0; i < 50; ++i) {
                auto created = Shell::xcrun(Simctl::args(set, {"create", "Sim " + std::to_string(i),
                                                               "iPhone 17 Pro", "iOS 26.5"}),
                                            60);
                // The create command prints the new UDID, and 36 characters is the length of a
                // UUID in text, so the line end is left off.
                if (i == 0 && set == "default") udid_ = created.stdoutText.substr(0, 36);
            }
        }
        // With -b the command boots the simulator if needed and waits until it is up, so the slim
        // benchmarks find it running.
        Shell::xcrun(Simctl::args("default", {"bootstatus", udid_, "-b"}), 120);
        for (const auto& label : ServiceCategory::managedLabels()) {
            if (labels_.size() == 100) break;
            labels_.push_back(label);
        }
    }
    // Shuts the simulators down before their files go. Removal errors are swallowed, since a
    // destructor that runs at exit must not throw.
    ~Fixture() {
        Shell::xcrun(Simctl::args("default", {"shutdown", "all"}), 60);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    const std::vector<std::string>& extraSets() const {
        // Built on the first call and then kept, which relies on fixture() making the only
        // instance.
        static const std::vector<std::string> extra(sets_.begin() + 1, sets_.end());
        return extra;
    }
    const std::vector<std::string>& sets() const { return sets_; }
    const std::string& udid() const { return udid_; }
    const std::vector<std::string>& labels() const { return labels_; }

    /// Lifts every override, so that each slim pass has all 100 labels to disable.
    void resetOverrides() const {
        // A missing file is no error here, as when nothing has been disabled yet.
        std::error_code ignored;
        fs::remove(root_ / "Library/Developer/CoreSimulator/Devices" / udid_ /
                       "data/var/db/com.apple.xpc.launchd/disabled.plist",
                   ignored);
    }

  private:
    fs::path root_;
    std::vector<std::string> sets_;
    std::string udid_;
    std::vector<std::string> labels_;
};

// The setup runs on the first call, so a benchmark calls this before its timed loop or while the
// timing is paused.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_AllDevices3x50(benchmark::State& state) {
    const auto& sets = fixture().extraSets();  // set up outside the timing
    size_t count = 0;
    for (auto _ : state) count = Simctl::allDevices(sets).size();
    state.counters["devices"] = static_cast<double>(count);
}
BENCHMARK(BM_AllDevices3x50)->Unit(benchmark::kMillisecond);

/// The three list commands alone, through the process runner, nothing parsed.
void BM_ListCommandsOnly3x50(benchmark::State& state) {
    // Takes all three sets by name, where the inventory benchmark passes only the two extra ones.
    const auto& sets = fixture().sets();
    for (auto _ : state) {
        for (const auto& set : sets) {
            benchmark::DoNotOptimize(
                Shell::xcrun(Simctl::args(set, {"list", "devices", "-j"}), 30));
        }
    }
}
BENCHMARK(BM_ListCommandsOnly3x50)->Unit(benchmark::kMillisecond);

void BM_ParseDeviceList50(benchmark::State& state) {
    // The listing is fetched once before the loop, so the time is that of parsing alone.
    const auto listing =
        Shell::xcrun(Simctl::args("testing", {"list", "devices", "-j"}), 30).stdoutText;
    for (auto _ : state) benchmark::DoNotOptimize(Simctl::parseDeviceList(listing, "testing"));
}
BENCHMARK(BM_ParseDeviceList50)->Unit(benchmark::kMicrosecond);

void BM_SlimPass100(benchmark::State& state) {
    for (auto _ : state) {
        // Without the reset, later passes would find the labels already disabled and have less to
        // do. The pause keeps the file removal out of the measured time.
        state.PauseTiming();
        fixture().resetOverrides();
        state.ResumeTiming();
        const auto result = Slimmer::slim(fixture().udid(), "default", fixture().labels(), {});
        if (!result.succeeded()) state.SkipWithError(result.error->c_str());
    }
}
BENCHMARK(BM_SlimPass100)->Unit(benchmark::kMillisecond)->Iterations(3);

/// The same 202 stand-in commands with the same concurrency, without the Slimmer.
void BM_SlimCommandsOnly100(benchmark::State& state) {
    const auto& udid = fixture().udid();
    // Wraps its arguments as "simctl spawn <udid> launchctl ...", so each call is one whole
    // command through the process runner.
    auto run = [&](std::vector<std::string> arguments) {
        std::vector<std::string> command{"spawn", udid, "launchctl"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        Shell::xcrun(Simctl::args("default", command), 120);
    };
    for (auto _ : state) {
        state.PauseTiming();
        fixture().resetOverrides();
        state.ResumeTiming();
        // One listing before, two commands for each of 100 labels and one listing after make 1 +
        // 200 + 1 = 202.
        run({"print-disabled", "system"});
        // Each increment hands out an index once, so no label is done twice. Every worker stops on
        // its first index past the end, which leaves the counter at 108 for 100 labels and 8
        // workers.
        std::atomic<size_t> next{0};
        std::vector<std::jthread> crew;
        for (int i = 0; i < 8; ++i) {
            crew.emplace_back([&] {
                for (size_t at = next++; at < fixture().labels().size(); at = next++) {
                    // Both commands for a label run in the same worker, so its disable has ended
                    // before its bootout starts.
                    run({"disable", "system/" + fixture().labels()[at]});
                    run({"bootout", "system/" + fixture().labels()[at]});
                }
            });
        }
        // Destroying a jthread joins it, so all label commands are finished before the last
        // listing and before the counter goes out of scope.
        crew.clear();
        run({"print-disabled", "system"});
    }
}
BENCHMARK(BM_SlimCommandsOnly100)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
