// The governor asks whether the silent device is loaded once per pass, beside the pass's own
// `pgrep -lf launchd_bootstrap`; listing the output devices should cost well under that pgrep.
// Here the audio server stand-in answers, with the built KettleSilence bundle installed in a
// scratch stand-in root.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <stdexcept>

#include "audio/audio_devices.h"
#include "audio/silence_driver.h"
#include "base/shell.h"
#include "platform/tool_paths.h"

namespace {

using namespace kettle;

/// A stand-in root holding only the installed plug-in, for the whole run.
class InstalledPlugIn {
  public:
    InstalledPlugIn() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kettle-audio-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        root_ = pattern;
        setenv("KETTLE_STANDIN_ROOT", root_.c_str(), 1);
        const auto built =
            std::filesystem::read_symlink("/proc/self/exe").parent_path() / "KettleSilence.driver";
        std::filesystem::create_directories(SilenceDriver::installedURL().parent_path());
        std::filesystem::copy(built, SilenceDriver::installedURL(),
                              std::filesystem::copy_options::recursive);
        if (!SilenceDriver::isLoaded()) throw std::runtime_error("the plug-in did not load");
    }
    ~InstalledPlugIn() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

  private:
    std::filesystem::path root_;
};

/// CPU seconds of the finished child processes (and theirs): unlike wall time, it does not grow
/// with whatever else the machine is running.
double childCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void reportChildCPU(benchmark::State& state, double before) {
    state.counters["child_cpu_ms"] =
        benchmark::Counter((childCPUSeconds() - before) * 1000, benchmark::Counter::kAvgIterations);
}

void BM_AudioDevicesOutputs(benchmark::State& state) {
    static InstalledPlugIn installed;
    const double before = childCPUSeconds();
    for (auto _ : state) {
        const auto devices = AudioDevices::outputs();
        if (devices.size() != 2) state.SkipWithError("expected two output devices");
        benchmark::DoNotOptimize(devices);
    }
    reportChildCPU(state, before);
}
BENCHMARK(BM_AudioDevicesOutputs)->Unit(benchmark::kMillisecond);

void BM_PgrepLaunchdBootstrap(benchmark::State& state) {
    const double before = childCPUSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            Shell::run(platform::tools().pgrep, {"-lf", "launchd_bootstrap"}, 10));
    }
    reportChildCPU(state, before);
}
BENCHMARK(BM_PgrepLaunchdBootstrap)->Unit(benchmark::kMillisecond);

}  // namespace
