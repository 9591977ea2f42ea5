// The gate's own cost on an admitted build: `kettled govern swift build` with a free slot,
// exec'ing a stand-in that exits at once, beside the stand-in run directly and wrapped in
// `flock -n`, the plainest way to hold a lock around a command. With KETTLE_BENCH_BASELINE set
// to another kettled (an earlier build), BM_GovernFreeSlotPaired runs the two in turn, one
// after the other in every iteration, so that both see the same machine, and reports the CPU
// time of each and their ratio. A kettled kept outside this build's bin/ finds the stand-in build
// tools there when KETTLE_STANDIN_BIN names that folder, e.g. KETTLE_STANDIN_BIN=build/bin
// KETTLE_BENCH_BASELINE=/tmp/old/kettled build/bin/build_gate_bench --benchmark_filter=Paired.
// BM_GovernDestinationGuardPaired weighs the check that keeps a build off another agent's
// simulator the same way, with one kettled and two queue homes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cpu_time.h"
#include "platform/executable_path.h"
#include "platform/spawn.h"

namespace {

namespace fs = std::filesystem;

fs::path binDir() {
    return kettle::platform::executableDirectory();
}

/// A scratch HOME and support directory shared by every run of this executable.
const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "kettle-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        setenv("HOME", pattern.c_str(), 1);
        setenv("KETTLE_HOME", (pattern + "/support").c_str(), 1);
        unsetenv("KETTLE_STANDIN_BUILD_SECONDS");
        unsetenv("KETTLE_STANDIN_COMPILER_SECONDS");
        unsetenv("KETTLE_STANDIN_BUILD_LOG");
        unsetenv("KETTLE_GATE_OFF");
        unsetenv("MARSHAL_OFF");
        std::atexit([] { fs::remove_all(scratch()); });
        return fs::path(pattern);
    }();
    return dir;
}

/// Runs `program` once with its output discarded: its CPU seconds, or nothing when it failed.
std::optional<double> runOnce(const std::string& program,
                              const std::vector<std::string>& arguments) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int error = 0;
    const pid_t pid = kettle::platform::spawnProcess(program, arguments, null, null, null, error);
    ::close(null);
    if (pid < 0) return std::nullopt;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return kettle::bench::cpuSeconds(usage);
}

void runToCompletion(benchmark::State& state, const std::string& program,
                     const std::vector<std::string>& arguments) {
    scratch();
    double childCPUSeconds = 0;
    for (auto _ : state) {
        const auto cpu = runOnce(program, arguments);
        if (!cpu) {
            state.SkipWithError("the program failed or could not start");
            break;
        }
        childCPUSeconds += *cpu;
    }
    // CPU time of the measured programs themselves: unlike wall time, it does not grow with
    // whatever else the machine is running.
    state.counters["child_cpu_ms"] =
        benchmark::Counter(childCPUSeconds * 1000, benchmark::Counter::kAvgIterations);
}

void BM_StandinDirect(benchmark::State& state) {
    runToCompletion(state, (binDir() / "swift").string(), {"build"});
}

void BM_FlockWrapped(benchmark::State& state) {
    const auto lock = scratch() / "flock-slot";
    runToCompletion(state, "/usr/bin/flock",
                    {"-n", lock.string(), (binDir() / "swift").string(), "build"});
}

void BM_GovernFreeSlot(benchmark::State& state) {
    runToCompletion(state, (binDir() / "kettled").string(), {"govern", "swift", "build"});
}

void BM_GovernPassThrough(benchmark::State& state) {
    runToCompletion(state, (binDir() / "kettled").string(), {"govern", "swift", "--version"});
}

void BM_GovernFreeSlotPaired(benchmark::State& state) {
    scratch();
    const char* baseline = std::getenv("KETTLE_BENCH_BASELINE");
    if (baseline == nullptr) {
        state.SkipWithError("KETTLE_BENCH_BASELINE names no kettled to compare with");
        return;
    }
    const std::vector<std::string> arguments{"govern", "swift", "build"};
    double before = 0;
    double now = 0;
    for (auto _ : state) {
        const auto old = runOnce(baseline, arguments);
        const auto current = runOnce((binDir() / "kettled").string(), arguments);
        if (!old || !current) {
            state.SkipWithError("a kettled failed or could not start");
            return;
        }
        before += *old;
        now += *current;
    }
    state.counters["baseline_cpu_ms"] =
        benchmark::Counter(before * 1000, benchmark::Counter::kAvgIterations);
    state.counters["cpu_ms"] = benchmark::Counter(now * 1000, benchmark::Counter::kAvgIterations);
    state.counters["cpu_ratio"] = before > 0 ? now / before : 0;
}

/// A queue home with a pool of eight simulators, every one but the first held by another agent.
/// Returns the first one's UDID, which a build may use.
std::string writeHeldPool(const fs::path& home) {
    std::string devices;
    for (int index = 0; index < 8; ++index) {
        char udid[40];
        std::snprintf(udid, sizeof udid, "0000000%d-0000-4000-8000-000000000000", index);
        if (index > 0) devices += ",";
        devices += std::string(R"({"udid":")") + udid + R"(","name":"Harbor iPhone )" +
                   std::to_string(index + 1) + R"(","kind":"iphone","type":"iPhone 17"})";
        if (index == 0) continue;
        fs::create_directories(home / "leases" / udid);
        FILE* lease = std::fopen((home / "leases" / udid / "lease.json").c_str(), "w");
        if (lease == nullptr) std::abort();
        std::fputs(R"({"owner":"mcp:other","request_id":"req_0","since":1})", lease);
        std::fclose(lease);
    }
    FILE* pool = std::fopen((home / "pool.json").c_str(), "w");
    if (pool == nullptr) std::abort();
    std::fputs((R"({"devices":[)" + devices + "]}").c_str(), pool);
    std::fclose(pool);
    return "00000000-0000-4000-8000-000000000000";
}

/// A build aimed at a pool simulator nobody holds, beside the same build with no pool at all:
/// the wrong-device guard's whole cost is the difference (reading the pool and one lease).
/// Run in turn in every iteration, as in BM_GovernFreeSlotPaired.
void BM_GovernDestinationGuardPaired(benchmark::State& state) {
    const auto pooled = scratch() / "harbor-pooled";
    const auto empty = scratch() / "harbor-empty";
    fs::create_directories(pooled);
    fs::create_directories(empty);
    const auto udid = writeHeldPool(pooled);
    const std::vector<std::string> arguments{"govern",       "xcodebuild",
                                             "-scheme",      "App",
                                             "-destination", "platform=iOS Simulator,id=" + udid,
                                             "build"};
    const auto kettled = (binDir() / "kettled").string();
    double unguarded = 0;
    double guarded = 0;
    for (auto _ : state) {
        setenv("HARBOR_HOME", empty.c_str(), 1);
        const auto without = runOnce(kettled, arguments);
        setenv("HARBOR_HOME", pooled.c_str(), 1);
        const auto with = runOnce(kettled, arguments);
        if (!without || !with) {
            state.SkipWithError("kettled failed or could not start");
            return;
        }
        unguarded += *without;
        guarded += *with;
    }
    unsetenv("HARBOR_HOME");
    state.counters["no_pool_cpu_ms"] =
        benchmark::Counter(unguarded * 1000, benchmark::Counter::kAvgIterations);
    state.counters["cpu_ms"] =
        benchmark::Counter(guarded * 1000, benchmark::Counter::kAvgIterations);
    state.counters["cpu_ratio"] = unguarded > 0 ? guarded / unguarded : 0;
}

BENCHMARK(BM_StandinDirect)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlockWrapped)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GovernFreeSlot)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GovernPassThrough)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GovernFreeSlotPaired)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GovernDestinationGuardPaired)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
