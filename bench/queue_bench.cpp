// What the queue costs on top of SQLite itself. `kettled sim status` beside the sqlite3 shell
// reading the same row (process start to exit), and request/release cycles of 1, 4 and 16
// concurrent agent processes beside as many bare BEGIN IMMEDIATE transactions through sqlite3
// and beside the simulator commands a cycle must run, so that Kettle's own share shows.
// bench/queue_cycle_syncs counts the commits and fsyncs of one cycle.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/shell.h"
#include "platform/executable_path.h"
#include "platform/tool_paths.h"
#include "queue/agent_queue.h"
#include "queue/simctl_queue_devices.h"
#include "scratch_home.h"

namespace {

namespace fs = std::filesystem;
namespace Shell = kettle::Shell;

constexpr const char* kSQLite = "/usr/bin/sqlite3";

/// A scratch home with a pool of eight stand-in simulators and one granted request, set up on
/// first use and removed at exit.
struct Scratch : kettle::bench::ScratchHome {
    fs::path database;
    std::string requestID;

    Scratch() : ScratchHome("queue-bench") {
        setenv("KETTLE_STANDIN_FREE_PERCENT", "50", 1);
        kettle::SimctlQueueDevices(harbor()).initPool("iphone:8", 8);
        auto queue = kettle::AgentQueue::configured();
        database = queue.scheduler().store().dbPath();
        requestID = queue.request("bench", 30, {"iphone"}, "", false).at("request_id");
    }
};

Scratch& scratch() {
    static Scratch instance;
    return instance;
}

std::string kettled() {
    return (kettle::platform::executableDirectory() / "kettled").string();
}

void BM_KettledSimStatus(benchmark::State& state) {
    const auto& home = scratch();
    for (auto _ : state) {
        const auto result = Shell::run(kettled(), {"sim", "status", home.requestID}, 30);
        if (result.status != 0) state.SkipWithError(result.stdoutText.c_str());
    }
}
BENCHMARK(BM_KettledSimStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SQLiteShellSameRow(benchmark::State& state) {
    const auto& home = scratch();
    if (!fs::exists(kSQLite)) state.SkipWithError("no sqlite3 shell");
    const auto query = "SELECT * FROM requests WHERE id = '" + home.requestID + "';";
    for (auto _ : state) {
        const auto result = Shell::run(kSQLite, {home.database.string(), query}, 30);
        if (result.status != 0) state.SkipWithError(result.stderrText.c_str());
    }
}
BENCHMARK(BM_SQLiteShellSameRow)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The agent counts every concurrent benchmark here runs at, each eight times.
void atOneFourAndSixteenAgents(benchmark::internal::Benchmark* run) {
    run->Arg(1)->Arg(4)->Arg(16)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);
}

/// Runs `cycle` on `agents` threads at once; every thread's call is one item.
template <class Cycle>
void concurrently(benchmark::State& state, Cycle cycle) {
    const auto agents = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int agent = 0; agent < agents; ++agent) threads.emplace_back(cycle, agent);
        for (auto& thread : threads) thread.join();
    }
    state.SetItemsProcessed(state.iterations() * agents);
}

/// One agent's turn: request (no boot), then release the turn or cancel the waiting request.
void BM_RequestReleaseCycles(benchmark::State& state) {
    scratch();
    concurrently(state, [](int agent) {
        const auto name = "agent-" + std::to_string(agent);
        const auto asked = Shell::run(
            kettled(), {"sim", "request", "--agent", name, "--minutes", "5", "--no-boot"}, 120);
        const auto map = nlohmann::json::parse(asked.stdoutText, nullptr, false);
        if (!map.is_object() || !map.contains("request_id")) return;
        const auto id = map["request_id"].get<std::string>();
        Shell::run(kettled(),
                   {"sim", map.value("status", "") == "granted" ? "release" : "cancel", id}, 120);
    });
}
BENCHMARK(BM_RequestReleaseCycles)->Apply(atOneFourAndSixteenAgents);

/// The floor under one cycle: a process that takes the write lock, writes a row and commits
/// (with the same fsync as each of the queue's commits).
void BM_BareImmediateTransactions(benchmark::State& state) {
    const auto& home = scratch();
    if (!fs::exists(kSQLite)) state.SkipWithError("no sqlite3 shell");
    const auto database = home.database.string();
    Shell::run(
        kSQLite,
        {database, ".timeout 10000",
         "CREATE TABLE IF NOT EXISTS bench_counter (n INTEGER NOT NULL); "
         "INSERT INTO bench_counter SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM bench_counter);"},
        60);
    concurrently(state, [&](int) {
        Shell::run(kSQLite,
                   {database, ".timeout 10000",
                    "BEGIN IMMEDIATE; UPDATE bench_counter SET n = n + 1; COMMIT;"},
                   60);
    });
}
BENCHMARK(BM_BareImmediateTransactions)->Apply(atOneFourAndSixteenAgents);

/// What the cycle must ask the simulator side, however fast Kettle's own part gets: the release
/// reads the simulator's state before it wipes and takes a fresh picture after (the simulators
/// and the free memory), so that the step in its transaction offers what is really free.
void BM_SimulatorCommandsOfACycle(benchmark::State& state) {
    scratch();
    const auto& tools = kettle::platform::tools();
    concurrently(state, [&](int) {
        Shell::xcrun({"simctl", "list", "devices", "-j"}, 60);
        Shell::xcrun({"simctl", "list", "devices", "-j"}, 60);
        Shell::run(tools.memoryPressure, {"-Q"}, 60);
    });
}
BENCHMARK(BM_SimulatorCommandsOfACycle)->Apply(atOneFourAndSixteenAgents);

}  // namespace
