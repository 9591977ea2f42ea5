// How long an agent waits for its grant when the simulator comes from another agent's turn, on
// the stand-ins with a realistic boot time, for a pool made three ways:
//
//   cold      no `warm` object: the release shuts the simulator down, the grant boots it again
//   hand-on   {"handOn": true}: the release wipes it booted and hands it on
//   parked    {"parked": 1}: a release nobody waits for parks it; the next request continues it
//
// For cold and hand-on, agent B is queued, agent A releases, and the time runs from A's release
// call to B's granted answer, once for a B that checks in as soon as the release returns and
// once for a B inside `sim wait` (which looks once a second). For parked, A releases first and
// the time runs from B's request to its granted answer. Then the parked simulator's process
// tree is watched for a while: its CPU time (user + system) must not move.
//
//   grant_latency [--boot-seconds 30] [--idle-seconds 60]
//
// Each mode runs real kettled processes in a scratch home of its own.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/process_snapshot.h"
#include "base/shell.h"
#include "platform/executable_path.h"
#include "program_options.h"
#include "queue/simctl_queue_devices.h"
#include "scratch_home.h"
#include "sim/simctl.h"
#include "sim/warm_simulators.h"

namespace {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

struct Options {
    double bootSeconds = 30;
    double idleSeconds = 60;
};

Options readOptions(int argc, char** argv) {
    Options options;
    kettle::bench::forEachOption(argc, argv, [&](std::string_view name, const char* value) {
        if (name == "--boot-seconds") options.bootSeconds = std::max(0.0, std::atof(value));
        if (name == "--idle-seconds") options.idleSeconds = std::max(1.0, std::atof(value));
    });
    return options;
}

std::string kettled() {
    return (kettle::platform::executableDirectory() / "kettled").string();
}

json sim(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"sim"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const auto result = kettle::Shell::run(kettled(), all, 900);
    auto answer = json::parse(result.stdoutText, nullptr, false);
    if (!answer.is_object()) {
        std::fprintf(stderr, "kettled sim %s: %s%s\n", arguments.front().c_str(),
                     result.stdoutText.c_str(), result.stderrText.c_str());
        std::exit(1);
    }
    return answer;
}

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

void expectGranted(const json& answer, const char* what) {
    if (answer.value("status", "") == "granted") return;
    std::fprintf(stderr, "%s: not granted: %s\n", what, answer.dump().c_str());
    std::exit(1);
}

/// User plus system CPU nanoseconds of every process of the tree.
uint64_t treeCPU(int32_t root) {
    const auto snapshot = kettle::ProcessSnapshot::capture({});
    uint64_t total = 0;
    for (const int32_t pid : snapshot.tree(root)) total += snapshot.procs().at(pid).cpuNanos;
    return total;
}

struct Figures {
    double checked = 0;  ///< release call → the granted answer of a check right after it
    double waited = 0;   ///< release call → `sim wait` returning granted
};

/// A holds the simulator, B waits; A releases.
Figures handOver(const std::string& mode, const char* warmArguments) {
    kettle::bench::ScratchHome scratch("grant-" + mode);
    std::vector<std::string> init{"init-pool", "iphone:1"};
    if (warmArguments[0] != '\0') init.emplace_back(warmArguments);
    sim(init);
    const auto a = sim({"request", "--agent", "a", "--minutes", "10"});
    expectGranted(a, "a's first grant");
    Figures figures;
    // Round one: a holds, b checks in as soon as a's release returns. Round two: b holds and
    // a waits inside `sim wait`.
    const char* holders[] = {"a", "b"};
    const char* waiters[] = {"b", "a"};
    std::string holderID = a.at("request_id").get<std::string>();
    for (const bool inWait : {false, true}) {
        const auto waiter = sim({"request", "--agent", waiters[inWait], "--minutes", "10"});
        if (waiter.value("status", "") != "queued") {
            std::fprintf(stderr, "%s is not queued: %s\n", waiters[inWait], waiter.dump().c_str());
            std::exit(1);
        }
        const auto waiterID = waiter.at("request_id").get<std::string>();
        pid_t waiting = -1;
        int output[2] = {-1, -1};
        if (inWait) {
            if (::pipe(output) != 0) std::exit(1);
            waiting = ::fork();
            if (waiting == 0) {
                ::dup2(output[1], 1);
                ::execl(kettled().c_str(), "kettled", "sim", "wait", waiterID.c_str(), "--max-wait",
                        "300", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(output[1]);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        const auto start = SteadyClock::now();
        sim({"release", holderID});
        if (inWait) {
            std::string text;
            char buffer[4096];
            for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;) {
                text.append(buffer, static_cast<size_t>(n));
            }
            figures.waited = secondsSince(start);
            ::close(output[0]);
            ::waitpid(waiting, nullptr, 0);
            expectGranted(json::parse(text, nullptr, false), "the waiter in sim wait");
        } else {
            expectGranted(sim({"check", waiterID}), "the waiter's check");
            figures.checked = secondsSince(start);
        }
        std::printf("  (%s: %s handed to %s)\n", mode.c_str(), holders[inWait], waiters[inWait]);
        holderID = waiterID;
    }
    return figures;
}

struct ParkedFigures {
    double grant = 0;
    uint64_t parkedCPU = 0;   ///< nanoseconds the parked tree used over the idle interval
    uint64_t runningCPU = 0;  ///< the same tree running, over the same interval
    size_t processes = 0;
};

ParkedFigures parked(double idleSeconds) {
    kettle::bench::ScratchHome scratch("grant-parked");
    sim({"init-pool", "iphone:1", "--warm", "1"});
    const auto a = sim({"request", "--agent", "a", "--minutes", "10"});
    expectGranted(a, "a's grant");
    const auto udid = a.at("udid").get<std::string>();
    const int32_t root = kettle::Simctl::launchdSimPIDs().at(udid);
    ParkedFigures figures;
    figures.processes = kettle::ProcessSnapshot::capture({}).tree(root).size();
    const auto idle = std::chrono::duration<double>(idleSeconds);

    uint64_t before = treeCPU(root);
    std::this_thread::sleep_for(idle);
    figures.runningCPU = treeCPU(root) - before;

    sim({"release", a.at("request_id").get<std::string>()});
    const auto entry = kettle::WarmSimulators::find(scratch.harbor(), udid);
    if (!entry || entry->phase != kettle::WarmSimulators::Phase::parked) {
        std::fprintf(stderr, "the released simulator was not parked\n");
        std::exit(1);
    }
    before = treeCPU(root);
    std::this_thread::sleep_for(idle);
    figures.parkedCPU = treeCPU(root) - before;

    const auto start = SteadyClock::now();
    expectGranted(sim({"request", "--agent", "b", "--minutes", "10"}), "b's grant");
    figures.grant = secondsSince(start);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = readOptions(argc, argv);
    const auto boot = std::to_string(options.bootSeconds);
    ::setenv("KETTLE_STANDIN_BOOT_SECONDS", boot.c_str(), 1);
    ::setenv("KETTLE_STANDIN_FREE_PERCENT", "50", 1);
    ::setenv("KETTLE_STANDIN_PROCESS_KB", "64", 1);
    std::printf("stand-in boot %.1f s; idle interval %.0f s\n", options.bootSeconds,
                options.idleSeconds);
    const auto cold = handOver("cold", "");
    std::printf("cold     release → grant: %.3f s (check), %.3f s (in sim wait)\n", cold.checked,
                cold.waited);
    const auto warm = handOver("hand-on", "--hand-on");
    std::printf("hand-on  release → grant: %.3f s (check), %.3f s (in sim wait)\n", warm.checked,
                warm.waited);
    const auto park = parked(options.idleSeconds);
    std::printf("parked   request → grant: %.3f s\n", park.grant);
    std::printf("parked tree (%zu processes) CPU over %.0f s: %llu ns parked, %llu ns running\n",
                park.processes, options.idleSeconds,
                static_cast<unsigned long long>(park.parkedCPU),
                static_cast<unsigned long long>(park.runningCPU));
    return park.parkedCPU == 0 ? 0 : 1;
}
