/*
 * Imitates a build for tests: it logs a start event, echoes its arguments, sleeps for the
 * configured time and logs an end event. Environment variables control the durations and the log,
 * and an optional forked child stays alive after the build has ended.
 */
#include "build_standin.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace {

double secondsFrom(const char* variable) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Trailing text, a negative number or NaN gives 0, just as an unset variable does, so "2s"
    // means no wait.
    return end != nullptr && *end == '\0' && value > 0 ? value : 0;
}

void sleepSeconds(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void logEvent(const char* event) {
    const char* file = std::getenv("KETTLE_STANDIN_BUILD_LOG");
    if (file == nullptr || *file == '\0') return;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds and nanoseconds become one integer: 12 s and 345 ns give 12000000345.
    const long long ns = static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
    const std::string line = std::string(event) + " " + std::to_string(getpid()) + " " +
                             std::to_string(nice) + " " + std::to_string(ns) + "\n";
    // Append mode places each write at the current end of the file, so processes sharing the log
    // do not overwrite one another.
    const kettle::platform::UniqueFd fd(
        open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd) return;
    [[maybe_unused]] const ssize_t written = write(fd.get(), line.data(), line.size());
}

/// A child that keeps every inherited descriptor (the build's locks among them) open for
/// `seconds` after the build itself ends. Its standard streams go to the null device so that
/// whoever reads the build's output is not held up by it.
void startCompilerJob(double buildSeconds, double seconds) {
    const pid_t pid = fork();
    // The parent returns here, and so does a failed fork (-1), in which case the build runs on
    // without the child.
    if (pid != 0) return;
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO) close(null);
    }
    // The child starts before the build's own sleep, so it must cover both spans: with 2 and 3
    // seconds it sleeps 5 and outlives the build by about 3.
    sleepSeconds(buildSeconds + seconds);
    // Leaves without returning to runBuildStandin, which would log a second "end" event.
    _exit(0);
}

}  // namespace

int runBuildStandin(int argc, char** argv) {
    logEvent("start");
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Makes the line visible to a reader before the sleep rather than at exit.
    std::fflush(stdout);

    const double buildSeconds = secondsFrom("KETTLE_STANDIN_BUILD_SECONDS");
    if (const double compiler = secondsFrom("KETTLE_STANDIN_COMPILER_SECONDS"); compiler > 0) {
        startCompilerJob(buildSeconds, compiler);
    }
    sleepSeconds(buildSeconds);
    logEvent("end");
    return 0;
}
