#include "gate/build_admission.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "base/file_lock.h"
#include "base/progress_reporter.h"
#include "base/regular_file.h"
#include "gate/build_arguments.h"
#include "gate/build_slots.h"
#include "gate/gate_occupancy.h"
#include "gate/slot_wait.h"
#include "gate/wait_messages.h"
#include "platform/home_directory.h"
#include "platform/unique_fd.h"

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
    return gateSwitchedOff() || !compiles(tool, args);
}

void printError(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

/// The waiting file is created only as a regular file: a link there is not followed and a FIFO
/// does not block.
void createWaitingFile(int32_t pid) {
    std::error_code ignored;
    const platform::UniqueFd created(openRegularFile(
        waitingFile(pid), O_WRONLY | O_CREAT | O_CLOEXEC, FollowLinks::no, ignored));
}

void removeWaitingFile(int32_t pid) {
    ::unlink(waitingFile(pid).c_str());
}

bool existsAsAnything(const std::filesystem::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0;
}

std::string unusableSlotMessage(const std::string& problem) {
    std::string text = "kettle: ";
    text += problem;
    text += "\n";
    return text;
}

std::string describeProblem(const std::filesystem::path& file, const std::string& reason) {
    std::string text = "cannot use the build slot file ";
    text += file.string();
    text += ": ";
    text += reason;
    return text;
}

/// One pass over the slots: the descriptor of a slot taken, and otherwise whether any slot file
/// could be used at all (a held one will come free) and what was wrong with the others.
struct SlotPass {
    platform::UniqueFd fd;
    int64_t index = 0;
    bool anyUsable = false;
    std::string problem;
};

/// Takes the first free slot, lowest index first. The descriptor is deliberately opened without
/// close-on-exec: it carries the lock into the build tool and every process the tool starts.
/// Only a regular file of this user's with no other name is a slot, so a link, a FIFO or a
/// file linked in from elsewhere is never truncated. Once a slot file cannot be created, the
/// following ones cannot either, so the pass ends there: its length is bounded by the files that
/// exist, whatever the configured count.
SlotPass takeFreeSlot(int64_t slots) {
    SlotPass pass;
    for (int64_t index = 0; index < slots; ++index) {
        const auto file = slotFile(index);
        std::error_code error;
        platform::UniqueFd fd(openRegularFile(file, O_RDWR | O_CREAT, FollowLinks::no, error));
        if (!fd) {
            if (pass.problem.empty()) pass.problem = describeProblem(file, error.message());
            if (error != notARegularFile() && !existsAsAnything(file)) break;
            continue;
        }
        if (!isSoleOwnFile(fd.get())) {
            if (pass.problem.empty()) {
                pass.problem = describeProblem(file, "not a file of this user's own");
            }
            continue;
        }
        pass.anyUsable = true;
        if (tryLockExclusive(fd.get())) {
            pass.fd = std::move(fd);
            pass.index = index;
            return pass;
        }
    }
    return pass;
}

/// Records the holder in the slot file; failures only cost the description.
void writeHolder(int fd, const std::string& line) {
    if (::ftruncate(fd, 0) != 0) return;
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = platform::retryInterrupted([&] {
            return ::pwrite(fd, line.data() + written, line.size() - written,
                            static_cast<off_t>(written));
        });
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}

Clock::time_point deadlineAfter(Clock::time_point now, double waitSeconds) {
    const double seconds =
        std::isnan(waitSeconds) ? 0.0 : std::min(waitSeconds, longestWaitSeconds);
    return now + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(std::max(seconds, -longestWaitSeconds)));
}

/// The record of a waiting build, there from its first refused pass to the end of its wait.
class WaiterRecord {
  public:
    explicit WaiterRecord(const EntrantRecord& self) : file_(waiterFile(self.pid)) {
        writeRecord(file_, self);
    }
    ~WaiterRecord() { ::unlink(file_.c_str()); }
    WaiterRecord(const WaiterRecord&) = delete;
    WaiterRecord& operator=(const WaiterRecord&) = delete;

  private:
    std::filesystem::path file_;
};

}  // namespace

SlotWaitWorld systemSlotWaitWorld() {
    return {.now = Clock::now,
            .sleep = [](std::chrono::microseconds time) { std::this_thread::sleep_for(time); },
            .print = [](std::string_view text) { printError(std::string(text)); },
            .onTerminal = isTerminal(STDERR_FILENO),
            .home = platform::homeDirectory()};
}

SlotWait waitForSlot(const Limits& limits, const EntrantRecord& self, const SlotWaitWorld& world) {
    const auto deadline = deadlineAfter(world.now(), limits.waitSeconds);
    std::optional<WaiterRecord> waiter;
    ProgressReporter progress(
        world.onTerminal, [&](std::string_view line) { world.print(std::string(line) + "\n"); },
        world.now);
    progress.set(waitingPhase);
    for (;;) {
        auto pass = takeFreeSlot(limits.slots);
        if (pass.fd) return {std::move(pass.fd), pass.index, {}};
        if (!pass.anyUsable && !pass.problem.empty()) return {{}, 0, std::move(pass.problem)};
        if (world.now() >= deadline) return {};
        if (!waiter) {
            waiter.emplace(self);
            world.print(queuedMessage(limits.slots) + queuedDetailLine(occupancy(limits.slots),
                                                                       self.pid, nowMicros(),
                                                                       world.home));
        }
        progress.tick(
            [&] { return waitDetail(occupancy(limits.slots), self.pid, nowMicros(), world.home); });
        world.sleep(pollInterval);
    }
}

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

std::string unusableFolderMessage(const std::filesystem::path& folder,
                                  const std::error_code& error) {
    std::string text = "kettle: cannot create the build slot folder ";
    text += folder.string();
    text += ": ";
    text += error.message();
    text += "\n";
    return text;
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

bool gateSwitchedOff() {
    return switchedOff("KETTLE_GATE_OFF") || switchedOff("MARSHAL_OFF");
}

int32_t run(Tool tool, const std::vector<std::string>& args, const Limits& limits) {
    const auto path = realPath(tool);
    if (!path) return exitCannotStart;
    if (passesThrough(tool, args)) return exec(*path, args);

    auto self = ownRecord(tool, nowMicros());
    std::error_code folderError;
    std::filesystem::create_directories(stateDir(), folderError);
    createWaitingFile(self.pid);

    const auto world = systemSlotWaitWorld();
    auto slot = waitForSlot(limits, self, world);
    if (!slot.fd) {
        removeWaitingFile(self.pid);
        if (!slot.problem.empty()) {
            printError(folderError ? unusableFolderMessage(stateDir(), folderError)
                                   : unusableSlotMessage(slot.problem));
            return exitUnusableGate;
        }
        printError(timeoutMessage(limits.waitSeconds) +
                   timeoutHoldersLine(occupancy(limits.slots), nowMicros(), world.home));
        return exitNoSlot;
    }
    removeWaitingFile(self.pid);
    writeHolder(slot.fd.get(), holderLine(self.pid, tool, args));
    self.sinceMicros = nowMicros();
    // The last holder's record goes first: renaming over a file makes ext4 write the new one's
    // data out at once, most of the record's cost, and while this build holds the slot no
    // reader takes a missing record for more than a build not yet named.
    ::unlink(holderFile(slot.index).c_str());
    writeRecord(holderFile(slot.index), self);
    ::setpriority(PRIO_PROCESS, 0, limits.nice);
    // Let go of the descriptor without closing it: it stays open across exec (it has no
    // close-on-exec), and its lock holds the slot for the build tool and every process the tool
    // starts.
    slot.fd.release();
    const int32_t result = exec(*path, rewrite(tool, args, limits.jobs));
    // The build never started: the slot frees as this process ends, and its record with it.
    ::unlink(holderFile(slot.index).c_str());
    removeWaitingFile(self.pid);
    return result;
}

}  // namespace kettle::BuildGate
