#include "gate/build_admission.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "base/file_lock.h"
#include "gate/build_arguments.h"
#include "gate/build_slots.h"

namespace kettle::BuildGate {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto pollInterval = std::chrono::microseconds(500'000);
constexpr size_t holderArgumentCount = 6;
/// Longer waits are treated as this long, so that the deadline stays representable.
constexpr double longestWaitSeconds = 100.0 * 365 * 24 * 3600;

bool switchedOff(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && std::string_view(value) == "1";
}

bool passesThrough(Tool tool, const std::vector<std::string>& args) {
    return switchedOff("KETTLE_GATE_OFF") || switchedOff("MARSHAL_OFF") || !compiles(tool, args);
}

void printError(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void createWaitingFile(int32_t pid) {
    const int fd = ::open(waitingFile(pid).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

void removeWaitingFile(int32_t pid) {
    ::unlink(waitingFile(pid).c_str());
}

/// Takes the first free slot, lowest index first. The descriptor is deliberately opened without
/// close-on-exec: it carries the lock into the build tool and every process the tool starts.
std::optional<int> takeFreeSlot(int64_t slots) {
    for (int64_t index = 0; index < slots; ++index) {
        const int fd = ::open(slotFile(index).c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0) continue;
        if (tryLockExclusive(fd)) return fd;
        ::close(fd);
    }
    return std::nullopt;
}

/// Records the holder in the slot file; failures only cost the description.
void writeHolder(int fd, const std::string& line) {
    if (::ftruncate(fd, 0) != 0) return;
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t n =
            ::pwrite(fd, line.data() + written, line.size() - written, static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}

Clock::time_point deadlineAfter(double waitSeconds) {
    const double seconds =
        std::isnan(waitSeconds) ? 0.0 : std::min(waitSeconds, longestWaitSeconds);
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                              std::max(seconds, -longestWaitSeconds)));
}

/// Waits for a slot until the deadline; the slot's descriptor, or nothing on time-out.
std::optional<int> waitForSlot(const Limits& limits) {
    const auto deadline = deadlineAfter(limits.waitSeconds);
    bool announced = false;
    for (;;) {
        if (auto fd = takeFreeSlot(limits.slots)) return fd;
        if (Clock::now() >= deadline) return std::nullopt;
        if (!announced) {
            printError(queuedMessage(limits.slots));
            announced = true;
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

}  // namespace

std::string holderLine(int32_t pid, Tool tool, const std::vector<std::string>& args) {
    std::string line = std::to_string(pid) + " " + std::string(toolName(tool)) + " ";
    const size_t count = std::min(args.size(), holderArgumentCount);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) line += ' ';
        line += args[i];
    }
    return line + "\n";
}

std::string queuedMessage(int64_t slots) {
    return "kettle: " + std::to_string(slots) + (slots == 1 ? " build" : " builds") +
           " already running; queued.\n";
}

std::string timeoutMessage(double waitSeconds) {
    const double whole = std::trunc(waitSeconds);
    char number[64];
    if (std::isfinite(whole) && std::fabs(whole) < 9.0e18) {
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(whole));
    } else {
        std::snprintf(number, sizeof number, "%.0f", whole);
    }
    return "kettle: no build slot came free in " + std::string(number) +
           " s; the Mac is busy. Try again later.\n";
}

int32_t exec(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(path.c_str(), argv.data());
    return exitCannotStart;
}

int32_t run(Tool tool, const std::vector<std::string>& args, const Limits& limits) {
    const auto path = realPath(tool);
    if (!path) return exitCannotStart;
    if (passesThrough(tool, args)) return exec(*path, args);

    const auto pid = static_cast<int32_t>(::getpid());
    std::error_code ignored;
    std::filesystem::create_directories(stateDir(), ignored);
    createWaitingFile(pid);

    const auto slot = waitForSlot(limits);
    if (!slot) {
        printError(timeoutMessage(limits.waitSeconds));
        removeWaitingFile(pid);
        return exitNoSlot;
    }
    removeWaitingFile(pid);
    writeHolder(*slot, holderLine(pid, tool, args));
    ::setpriority(PRIO_PROCESS, 0, limits.nice);
    const int32_t result = exec(*path, rewrite(tool, args, limits.jobs));
    removeWaitingFile(pid);
    return result;
}

}  // namespace kettle::BuildGate
