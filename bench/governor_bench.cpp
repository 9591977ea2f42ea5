// The governor's steady state: four booted stand-in simulators, already slim, with their
// priorities lowered. A pass must cost less CPU than one `ps -e -o pid,ppid,rss,time` over the
// same process table, Kettle's own share well under half of it, and `kettled run` must stay
// under 8 MB resident. Idle processes outside the simulators make up the difference when the
// stand-in simulators run fewer processes than four real ones of about 180 each.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/shell.h"
#include "cpu_time.h"
#include "governor/governor.h"
#include "governor/system_world.h"
#include "memory/sim_measure.h"
#include "platform/spawn.h"
#include "platform/tool_paths.h"
#include "scratch_home.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "sim/simctl.h"

namespace {

using namespace kettle;
using namespace std::chrono_literals;

constexpr int kSimulators = 4;
constexpr int kProcessesPerRealSimulator = 180;

using bench::cpuSeconds;

/// CPU seconds `work` made this process and its reaped children use.
std::pair<double, double> cpuOf(const std::function<void()>& work) {
    const double self = cpuSeconds(RUSAGE_SELF), children = cpuSeconds(RUSAGE_CHILDREN);
    work();
    return {cpuSeconds(RUSAGE_SELF) - self, cpuSeconds(RUSAGE_CHILDREN) - children};
}

/// A scratch home with four booted stand-in simulators and the idle crowd, for the whole run.
class Host {
  public:
    Host() {
        setenv("KETTLE_STANDIN_PROCESS_KB", "256", 1);
        setenv("KETTLE_STANDIN_BOOT_SECONDS", "0.1", 1);

        // One small category: the simulators are slim and keep most of their processes.
        Config config;
        config.slimCategories = {"push"};
        config.pollSeconds = 1;
        if (config.save(Paths::config())) throw std::runtime_error("config");

        for (int i = 0; i < kSimulators; ++i) {
            auto created = Shell::xcrun(
                {"simctl", "create", "Bench " + std::to_string(i), "iPhone 17 Pro", "iOS 26.5"},
                60);
            std::string udid = created.stdoutText.substr(0, created.stdoutText.find('\n'));
            if (created.status != 0 || udid.empty()) throw std::runtime_error("simctl create");
            if (Shell::xcrun({"simctl", "bootstatus", udid, "-b"}, 120).status != 0) {
                throw std::runtime_error("simctl boot");
            }
            udids_.push_back(udid);
        }
        std::this_thread::sleep_for(1s);
        int64_t inSimulators = 0;
        for (const auto& udid : udids_) {
            if (const auto tree = SimMeasure::tree(udid)) inSimulators += tree->processes;
        }
        startCrowd(std::max<int64_t>(kSimulators * kProcessesPerRealSimulator - inSimulators, 0));
    }

    ~Host() {
        close(hold_[1]);
        while (wait(nullptr) > 0) {
        }
    }

    const std::filesystem::path& root() const { return home_.root(); }

  private:
    /// Idle children that end when the pipe they wait on closes.
    void startCrowd(int64_t count) {
        if (pipe(hold_) != 0) throw std::runtime_error("pipe");
        for (int64_t i = 0; i < count; ++i) {
            if (fork() == 0) {
                close(hold_[1]);
                char byte;
                (void)!read(hold_[0], &byte, 1);
                _exit(0);
            }
        }
        close(hold_[0]);
    }

    kettle::bench::ScratchHome home_{"bench"};
    std::vector<std::string> udids_;
    int hold_[2] = {-1, -1};
};

Host& host() {
    static Host instance;
    return instance;
}

bool allSlim(const DaemonState& state) {
    if (state.simulators.size() != kSimulators) return false;
    for (const auto& sim : state.simulators) {
        if (sim.slim != SlimStatus::slim) return false;
    }
    return true;
}

std::string psPath() {
    for (const char* path : {"/bin/ps", "/usr/bin/ps"}) {
        if (std::filesystem::exists(path)) return path;
    }
    return {};
}

/// One steady pass in this process, and in each iteration also one ps, one process snapshot, one
/// pgrep and one device listing on their own. CPU is this process's (own) and its children's
/// (outside commands).
void BM_SteadyPass(benchmark::State& state) {
    host();
    Governor governor(std::make_shared<SystemWorld>(), [](std::string_view) {});
    for (int i = 0; i < 120; ++i) {
        const auto pass = governor.tick();
        governor.waitForBackgroundWork();
        if (i > 2 && allSlim(pass)) break;
        std::this_thread::sleep_for(500ms);
    }
    const auto ps = psPath();
    const auto& tools = platform::tools();
    std::vector<int32_t> simulatorRoots;
    for (const auto& entry : Simctl::launchdSimPIDs()) simulatorRoots.push_back(entry.second);
    double own = 0, commands = 0, psCPU = 0, pgrepCPU = 0, simctlCPU = 0, snapshotCPU = 0;
    int64_t processes = 0;
    for (auto _ : state) {
        const auto pass = cpuOf([&] {
            const auto result = governor.tick();
            processes = result.totalProcesses();
        });
        own += pass.first;
        commands += pass.second;
        psCPU += cpuOf([&] { Shell::run(ps, {"-e", "-o", "pid,ppid,rss,time"}, 30); }).second;
        snapshotCPU += cpuOf([&] {
                           benchmark::DoNotOptimize(ProcessSnapshot::capture(simulatorRoots));
                       }).first;
        pgrepCPU += cpuOf([&] {
                        Shell::run(tools.pgrep, {"-lf", "launchd_bootstrap"}, 10);
                    }).second;
        simctlCPU += cpuOf([&] { Shell::xcrun({"simctl", "list", "devices", "-j"}, 30); }).second;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["sim_processes"] = static_cast<double>(processes);
    state.counters["pass_cpu_ms"] = (own + commands) / n * 1000;
    state.counters["own_cpu_ms"] = own / n * 1000;
    state.counters["commands_cpu_ms"] = commands / n * 1000;
    state.counters["ps_cpu_ms"] = psCPU / n * 1000;
    state.counters["snapshot_cpu_ms"] = snapshotCPU / n * 1000;
    state.counters["pgrep_cpu_ms"] = pgrepCPU / n * 1000;
    state.counters["simctl_list_cpu_ms"] = simctlCPU / n * 1000;
    state.counters["pass_to_ps"] = psCPU > 0 ? (own + commands) / psCPU : 0;
    state.counters["own_to_ps"] = psCPU > 0 ? own / psCPU : 0;
}
BENCHMARK(BM_SteadyPass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

/// Fields of /proc/PID/stat after the command name: utime, stime, cutime, cstime in ticks.
std::array<double, 4> processTimes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state … cmajflt
    std::array<double, 4> ticks{};
    for (auto& value : ticks) fields >> value;
    const double perSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (auto& value : ticks) value /= perSecond;
    return ticks;
}

/// Peak resident kilobytes (VmHWM) of a process.
double peakResidentKB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
    }
    return 0;
}

/// Waits for `count` more passes of the daemon, each of which replaces state.json.
void waitForPasses(int count) {
    ino_t last = 0;
    struct stat info {};
    if (::stat(Paths::state().c_str(), &info) == 0) last = info.st_ino;
    for (int seen = 0; seen < count;) {
        std::this_thread::sleep_for(20ms);
        if (::stat(Paths::state().c_str(), &info) == 0 && info.st_ino != last) {
            last = info.st_ino;
            ++seen;
        }
    }
}

/// The daemon itself, one pass a second: CPU per pass from the kernel's accounts of it and of
/// its reaped children, and its peak resident memory.
void BM_KettledRun(benchmark::State& state) {
    host();
    constexpr int kPasses = 30;
    for (auto _ : state) {
        const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        int error = 0;
        const auto kettled =
            std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kettled";
        const pid_t pid =
            platform::spawnProcess(kettled.string(), {"run"}, quiet, quiet, quiet, error);
        ::close(quiet);
        if (pid <= 0) {
            state.SkipWithError("kettled run did not start");
            return;
        }
        waitForPasses(12);  // past the re-check of the slim simulators
        const auto before = processTimes(pid);
        waitForPasses(kPasses);
        const auto after = processTimes(pid);
        state.counters["pass_own_cpu_ms"] =
            (after[0] + after[1] - before[0] - before[1]) / kPasses * 1000;
        state.counters["pass_commands_cpu_ms"] =
            (after[2] + after[3] - before[2] - before[3]) / kPasses * 1000;
        state.counters["peak_rss_mb"] = peakResidentKB(pid) / 1024;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}
BENCHMARK(BM_KettledRun)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
