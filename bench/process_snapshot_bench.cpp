// The governor takes a snapshot of every process on each pass (every 5 s by default), so a
// snapshot must cost far less than listing the same table with ps. Both run here side by side
// against the same host with about a thousand extra idle processes.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "base/process_snapshot.h"
#include "base/shell.h"

namespace {

using namespace kettle;

/// A thousand idle children, started once for the whole run; they exit when the pipe they
/// wait on closes at the end of the program.
class Crowd {
  public:
    explicit Crowd(int count) {
        if (pipe(hold_) != 0) throw std::runtime_error("pipe");
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                close(hold_[1]);
                char byte;
                (void)!read(hold_[0], &byte, 1);
                _exit(0);
            }
            if (pid > 0) ++started_;
        }
        close(hold_[0]);
    }
    ~Crowd() {
        close(hold_[1]);
        while (wait(nullptr) > 0) {
        }
    }
    int started() const { return started_; }

  private:
    int hold_[2] = {-1, -1};
    int started_ = 0;
};

const Crowd& crowd() {
    static const Crowd instance(1000);
    return instance;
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

void BM_ProcessSnapshotCapture(benchmark::State& state) {
    state.counters["extra_processes"] = crowd().started();
    size_t processes = 0;
    for (auto _ : state) {
        const auto snapshot = ProcessSnapshot::capture();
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

/// CPU seconds used so far by this process (`who` RUSAGE_SELF) or its reaped children
/// (RUSAGE_CHILDREN).
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// Both in turn in each iteration, so that they see the same host at the same moment. The
/// ratios are the snapshot's share of what ps costs: in wall time (ps counted from spawning it
/// to reading all its output) and in CPU time (this process during the snapshot against the ps
/// process itself), the second being steadier on a busy machine.
void BM_SnapshotVersusPs(benchmark::State& state) {
    state.counters["extra_processes"] = crowd().started();
    const auto ps = psPath();
    if (ps.empty()) {
        state.SkipWithError("no ps on this host");
        return;
    }
    double snapshotSeconds = 0, psSeconds = 0, snapshotCPU = 0, psCPU = 0;
    for (auto _ : state) {
        const double selfBefore = cpuSeconds(RUSAGE_SELF);
        snapshotSeconds += secondsOf([] { benchmark::DoNotOptimize(ProcessSnapshot::capture()); });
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
BENCHMARK(BM_SnapshotVersusPs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
