#include "launchd_sim.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "base/file_lock.h"
#include "device_store.h"
#include "overrides.h"
#include "platform/spawn.h"
#include "sim_services.h"
#include "standin_env.h"

namespace standin {

namespace {

enum class Wake { timeout, stop };

/// Signals launchd_sim takes through sigtimedwait: all blocked for its whole life.
sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&set, signal);
    return set;
}

/// The command line of this process as the kernel shows it: argv's strings followed by the
/// environment's, one contiguous block (launchd_sim is started with room to spare).
struct TitleArea {
    char* start = nullptr;
    char* argumentsEnd = nullptr;
    char* end = nullptr;
};
TitleArea gTitleArea;

void rememberTitleArea(int argc, char** argv) {
    char* end = argv[0];
    for (int i = 0; i < argc && argv[i] == end; ++i) end += std::strlen(argv[i]) + 1;
    gTitleArea = {argv[0], end, end};
    for (char** variable = environ; *variable != nullptr && *variable == gTitleArea.end;
         ++variable) {
        gTitleArea.end += std::strlen(*variable) + 1;
    }
}

/// Rewrites the command line in place (as setproctitle does): once the last byte of the
/// original arguments is not a NUL, the kernel shows the block up to the first NUL.
void setTitle(const std::string& title) {
    if (gTitleArea.start == nullptr) return;
    const size_t room = static_cast<size_t>(gTitleArea.end - gTitleArea.start);
    const size_t length = std::min(title.size(), room - 1);
    std::memcpy(gTitleArea.start, title.data(), length);
    gTitleArea.start[length] = '\0';
    for (char* at = gTitleArea.start + length + 1; at < gTitleArea.argumentsEnd; ++at) *at = ' ';
    static char* noEnvironment[] = {nullptr};
    environ = noEnvironment;  // the strings were overwritten
}

/// The forked child of launchd_sim that plays one service: named after it, holding memory,
/// killed with its parent. Forking (rather than starting a program) keeps a boot of some 180
/// services well under a second.
/// It closes `started` once it carries its own name, so that launchd_sim reports the device
/// booted only when no service still shows launchd_sim's command line.
[[noreturn]] void becomeService(const SimService& service, long kilobytes, pid_t parent,
                                kettle::platform::UniqueFd& started) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    prctl(PR_SET_NAME, service.processName.c_str());
    setTitle(service.processName + " " + kServiceMarker + " " + service.label);
    started.reset();
    holdMemory(kilobytes);
    for (;;) pause();
}

class LaunchdSim {
  public:
    explicit LaunchdSim(std::filesystem::path dir)
        : dir_(std::move(dir)), signals_(handledSignals()) {}

    int run() {
        auto device = loadDevice(dir_);
        if (!device) return 1;
        const auto settings = device->settings();
        const long kilobytes = settings.value(
            "processKB", static_cast<long>(environmentNumber("KETTLE_STANDIN_PROCESS_KB", 1024)));
        const double bootSeconds =
            settings.value("bootSeconds", environmentNumber("KETTLE_STANDIN_BOOT_SECONDS", 0.5));
        if (wait(bootSeconds) == Wake::stop) return stop();
        startServices(*device, settings, kilobytes);
        holdMemory(kilobytes);  // after the forks, so that services do not share these pages
        if (!markBooted()) return stop();
        for (;;) {
            if (wait(1.0) == Wake::stop || !stillOurs()) return stop();
        }
    }

  private:
    /// Waits up to `seconds`, reaping ended services on the way.
    Wake wait(double seconds) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration<double>(std::max(seconds, 0.0));
        for (;;) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::nanoseconds(0)) return Wake::timeout;
            const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timespec timeout{static_cast<time_t>(nanos / 1'000'000'000),
                             static_cast<long>(nanos % 1'000'000'000)};
            const int signal = sigtimedwait(&signals_, nullptr, &timeout);
            if (signal == SIGCHLD)
                reap(false);
            else if (signal > 0)
                return Wake::stop;
            else if (errno == EAGAIN)
                return Wake::timeout;
        }
    }

    void reap(bool block) {
        for (;;) {
            const pid_t pid = waitpid(-1, nullptr, block ? 0 : WNOHANG);
            if (pid <= 0) return;
            children_.erase(pid);
            if (block && children_.empty()) return;
        }
    }

    void startServices(const DeviceRecord& device, const nlohmann::json& settings, long kilobytes) {
        const auto overrides = readOverrides(device);
        const auto perLabel = settings.value("labelKB", nlohmann::json::object());
        const pid_t self = getpid();
        auto started = kettle::platform::openPipe();
        if (!started) return;
        for (const auto& service : simServices()) {
            if (auto it = overrides.find(service.label); it != overrides.end() && it->second)
                continue;
            long size = kilobytes;
            if (auto it = perLabel.find(service.label); it != perLabel.end() && it->is_number()) {
                size = it->get<long>();
            }
            const pid_t pid = fork();
            if (pid == 0) {
                started->readEnd.reset();
                becomeService(service, size, self, started->writeEnd);
            }
            if (pid > 0) children_.insert(pid);
        }
        // End of file once every service has closed its copy of the write end.
        started->writeEnd.reset();
        char ignored;
        kettle::platform::retryInterrupted(
            [&] { return read(started->readEnd.get(), &ignored, 1); });
    }

    bool markBooted() {
        const auto lock = kettle::FileLock::onFile(dir_ / ".standin.lock");
        auto device = loadDevice(dir_);
        if (!device || device->launchdPID != getpid() || device->state != booting) return false;
        device->state = booted;
        char text[32];
        const std::time_t now = std::time(nullptr);
        std::tm parts{};
        gmtime_r(&now, &parts);
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
        device->lastBootedAt = text;
        saveDevice(*device);
        return true;
    }

    /// False once the device was deleted (or its folder removed by a test's clean-up) or handed
    /// to another launchd_sim: this process tree must not outlive its device.
    bool stillOurs() {
        const auto device = loadDevice(dir_);
        return device && device->launchdPID == getpid();
    }

    int stop() {
        for (pid_t pid : children_) kill(pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!children_.empty() && std::chrono::steady_clock::now() < deadline) {
            reap(false);
            if (!children_.empty()) usleep(10'000);
        }
        for (pid_t pid : children_) kill(pid, SIGKILL);
        if (!children_.empty()) reap(true);
        return 0;
    }

    std::filesystem::path dir_;
    sigset_t signals_;
    std::set<pid_t> children_;
};

}  // namespace

std::string titleRoomVariable() {
    return "KETTLE_STANDIN_TITLE_ROOM=" + std::string(200, '.');
}

std::string serviceLabel(const std::string& commandLine) {
    std::string marker(" ");  // built step by step: GCC 12 misjudges a chain of + here
    marker.append(kServiceMarker).append(" ");
    const auto at = commandLine.find(marker);
    if (at == std::string::npos || commandLine.find(' ') != at) return "";
    const auto label = commandLine.substr(at + marker.size());
    return label.substr(0, label.find(' '));
}

void holdMemory(long kilobytes) {
    if (kilobytes <= 0) return;
    const size_t bytes = static_cast<size_t>(kilobytes) * 1024;
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (block == MAP_FAILED) return;
    std::memset(block, 0x5A, bytes);  // non-zero, so every page is really backed
}

int launchdSimMain(int argc, char** argv) {
    if (argc != 2) return 64;
    prctl(PR_SET_NAME, kLaunchdSimName);
    rememberTitleArea(argc, argv);
    const sigset_t signals = handledSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    // <device>/data/var/run/launchd_bootstrap.plist → <device>
    const auto dir =
        std::filesystem::path(argv[1]).parent_path().parent_path().parent_path().parent_path();
    return LaunchdSim(dir).run();
}

}  // namespace standin
