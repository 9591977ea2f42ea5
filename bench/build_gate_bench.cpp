// The gate's own cost on an admitted build: `kettled govern swift build` with a free slot,
// exec'ing a stand-in that exits at once, beside the stand-in run directly and wrapped in
// `flock -n`, the plainest way to hold a lock around a command.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

void runToCompletion(benchmark::State& state, const std::string& program,
                     const std::vector<std::string>& arguments) {
    scratch();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    double childCPUSeconds = 0;
    for (auto _ : state) {
        int error = 0;
        const pid_t pid =
            kettle::platform::spawnProcess(program, arguments, null, null, null, error);
        if (pid < 0) {
            state.SkipWithError("could not start the program");
            break;
        }
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        childCPUSeconds += seconds(usage.ru_utime) + seconds(usage.ru_stime);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the program failed");
            break;
        }
    }
    ::close(null);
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

BENCHMARK(BM_StandinDirect)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlockWrapped)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GovernFreeSlot)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GovernPassThrough)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
