// What the process runner adds to a child's own cost, and what kettled's start-up costs beside
// a program that does nothing: kettled runs for every gated build and every agent call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/shell.h"
#include "platform/executable_path.h"

extern char** environ;

namespace {

std::string binDir() {
    return kettle::platform::executableDirectory();
}

void spawnAndWait(const std::string& path, std::vector<std::string> arguments) {
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_PosixSpawnTrue(benchmark::State& state) {
    for (auto _ : state) spawnAndWait("/bin/true", {});
}
BENCHMARK(BM_PosixSpawnTrue)->Unit(benchmark::kMicrosecond);

void BM_ShellRunTrue(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kettle::Shell::run("/bin/true", {}, 10));
}
BENCHMARK(BM_ShellRunTrue)->Unit(benchmark::kMicrosecond);

void BM_KettledCategories(benchmark::State& state) {
    const auto kettled = binDir() + "/kettled";
    setenv("KETTLE_HOME", "/nonexistent/kettle-bench", 1);
    for (auto _ : state) spawnAndWait(kettled, {"categories"});
}
BENCHMARK(BM_KettledCategories)->Unit(benchmark::kMicrosecond);

}  // namespace
