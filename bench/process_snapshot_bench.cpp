// The governor takes a snapshot of every process on each pass (every 5 s by default), so a
// snapshot must cost far less than listing the same table with ps. Both run here side by side
// against the same host with about a thousand extra idle processes, the snapshot measuring the
// memory of no process, of one or four simulator-sized trees, or of every process as ps does.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "base/process_snapshot.h"
#include "base/shell.h"
#include "cpu_time.h"

namespace {

using namespace kettle;

/// A thousand idle processes, started once for the whole run: four trees the size of a booted
/// simulator's (a root and its children), whose memory a snapshot may be asked to measure, and
/// loose children beside them. All exit when the pipe they wait on closes at the end.
class Crowd {
  public:
    static constexpr int kTrees = 4;
    static constexpr int kTreeSize = 180;

    explicit Crowd(int count) {
        if (pipe(hold_) != 0) throw std::runtime_error("pipe");
        for (int i = 0; i < kTrees; ++i) {
            if (const pid_t root = startTree(kTreeSize - 1); root > 0) {
                roots_.push_back(root);
                started_ += kTreeSize;
            }
        }
        for (; started_ < count; ++started_) {
            const pid_t pid = fork();
            if (pid == 0) waitForTheEnd();
            if (pid < 0) break;
        }
        close(hold_[0]);
    }
    ~Crowd() {
        close(hold_[1]);
        while (wait(nullptr) > 0) {
        }
    }
    int started() const { return started_; }
    /// The roots of the first `count` trees.
    std::vector<int32_t> roots(size_t count) const {
        return {roots_.begin(),
                roots_.begin() + static_cast<std::ptrdiff_t>(std::min(count, roots_.size()))};
    }

  private:
    [[noreturn]] void waitForTheEnd() const {
        close(hold_[1]);
        char byte;
        (void)!read(hold_[0], &byte, 1);
        while (wait(nullptr) > 0) {
        }
        _exit(0);
    }

    /// A root with `children` idle children, once they have all been started.
    pid_t startTree(int children) const {
        int ready[2];
        if (pipe(ready) != 0) return -1;
        const pid_t root = fork();
        if (root == 0) {
            close(ready[0]);
            for (int i = 0; i < children; ++i) {
                if (fork() == 0) waitForTheEnd();
            }
            (void)!write(ready[1], "r", 1);
            close(ready[1]);
            waitForTheEnd();
        }
        close(ready[1]);
        char byte;
        const bool started = root > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        return started ? root : -1;
    }

    int hold_[2] = {-1, -1};
    int started_ = 0;
    std::vector<int32_t> roots_;
};

const Crowd& crowd() {
    static const Crowd instance(1000);
    return instance;
}

/// The trees a snapshot measures the footprints of, in the cases compared below.
enum class Measured { nothing, oneSimulator, fourSimulators, everyProcess };

std::vector<int32_t> footprintRoots(Measured measured) {
    switch (measured) {
        case Measured::nothing:
            return {};
        case Measured::oneSimulator:
            return crowd().roots(1);
        case Measured::fourSimulators:
            return crowd().roots(4);
        case Measured::everyProcess:
            // Every process descends from pid 0, which is never listed itself.
            return {0};
    }
    return {};
}

std::string psPath() {
    for (const char* path : {"/bin/ps", "/usr/bin/ps"}) {
        if (std::filesystem::exists(path)) return path;
    }
    return {};
}

const std::vector<std::string> psArguments{"-e", "-o", "pid,ppid,rss,time"};

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// One booted simulator's footprints, the common case.
void BM_ProcessSnapshotCapture(benchmark::State& state) {
    state.counters["extra_processes"] = crowd().started();
    const auto roots = footprintRoots(Measured::oneSimulator);
    size_t processes = 0;
    for (auto _ : state) {
        const auto snapshot = ProcessSnapshot::capture(roots);
        processes = snapshot.procs().size();
        benchmark::DoNotOptimize(processes);
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_ProcessSnapshotCapture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PsListing(benchmark::State& state) {
    state.counters["extra_processes"] = crowd().started();
    const auto ps = psPath();
    if (ps.empty()) {
        state.SkipWithError("no ps on this host");
        return;
    }
    size_t lines = 0;
    for (auto _ : state) {
        const auto result = Shell::run(ps, psArguments, 30);
        lines = static_cast<size_t>(
            std::count(result.stdoutText.begin(), result.stdoutText.end(), '\n'));
        benchmark::DoNotOptimize(lines);
    }
    state.counters["processes"] = static_cast<double>(lines) - 1;  // less the header line
}
BENCHMARK(BM_PsListing)->Unit(benchmark::kMillisecond)->UseRealTime();

using kettle::bench::cpuSeconds;

/// Both in turn in each iteration, so that they see the same host at the same moment. The
/// ratios are the snapshot's share of what ps costs: in wall time (ps counted from spawning it
/// to reading all its output) and in CPU time (this process during the snapshot against the ps
/// process itself), the second being steadier on a busy machine. The snapshot measures the
/// footprints of `measured` (ps reads every process's memory).
void BM_SnapshotVersusPs(benchmark::State& state, Measured measured) {
    state.counters["extra_processes"] = crowd().started();
    const auto ps = psPath();
    if (ps.empty()) {
        state.SkipWithError("no ps on this host");
        return;
    }
    const auto roots = footprintRoots(measured);
    double snapshotSeconds = 0, psSeconds = 0, snapshotCPU = 0, psCPU = 0;
    for (auto _ : state) {
        const double selfBefore = cpuSeconds(RUSAGE_SELF);
        snapshotSeconds +=
            secondsOf([&] { benchmark::DoNotOptimize(ProcessSnapshot::capture(roots)); });
        snapshotCPU += cpuSeconds(RUSAGE_SELF) - selfBefore;
        const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
        psSeconds += secondsOf([&] { benchmark::DoNotOptimize(Shell::run(ps, psArguments, 30)); });
        psCPU += cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["snapshot_ms"] = snapshotSeconds / iterations * 1000;
    state.counters["ps_ms"] = psSeconds / iterations * 1000;
    state.counters["ratio"] = snapshotSeconds / psSeconds;
    state.counters["snapshot_cpu_ms"] = snapshotCPU / iterations * 1000;
    state.counters["ps_cpu_ms"] = psCPU / iterations * 1000;
    state.counters["cpu_ratio"] = psCPU > 0 ? snapshotCPU / psCPU : 0;
}
BENCHMARK_CAPTURE(BM_SnapshotVersusPs, no_footprints, Measured::nothing)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_SnapshotVersusPs, one_simulator_tree, Measured::oneSimulator)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_SnapshotVersusPs, four_simulator_trees, Measured::fourSimulators)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_SnapshotVersusPs, every_process, Measured::everyProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace
