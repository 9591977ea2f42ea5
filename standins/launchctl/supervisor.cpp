#include "supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/unique_fd.h"
#include "standin_env.h"

extern char** environ;

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;

/// launchd's ThrottleInterval and ExitTimeOut defaults.
constexpr double kDefaultThrottleSeconds = 10;
constexpr double kDefaultExitTimeoutSeconds = 20;
/// launchd's exit code for a job it could not start (EX_CONFIG).
constexpr int kCannotStart = 78;

// supervise blocks this set and run waits on it. The two must agree, since sigtimedwait reliably
// receives only signals that are blocked.
sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&set, signal);
    return set;
}

/// The environment launchd gives a user agent: the user's basics, the standard PATH and the
/// job's service name; and, because this launchd plays a whole Mac, every KETTLE_STANDIN_
/// setting of that Mac; then the plist's own EnvironmentVariables. Nothing else of the caller
/// reaches the job.
std::vector<std::string> jobEnvironment(const LaunchdJob& job) {
    std::vector<std::string> result{"PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                    "XPC_SERVICE_NAME=" + job.label};
    for (const char* name : {"HOME", "USER", "LOGNAME", "SHELL", "TMPDIR"}) {
        if (const char* value = std::getenv(name))
            result.push_back(std::string(name) + "=" + value);
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // 15 is the length of "KETTLE_STANDIN_", so this compares the prefix alone.
        if (std::strncmp(*entry, "KETTLE_STANDIN_", 15) == 0) result.emplace_back(*entry);
    }
    for (const auto& [name, value] : job.environmentVariables) {
        // Drops the inherited entry first so that each name appears once. The "=" in the prefix
        // keeps a setting for HOME from also removing one called HOMEPAGE.
        std::erase_if(result,
                      [&](const std::string& entry) { return entry.starts_with(name + "="); });
        result.push_back(name + "=" + value);
    }
    return result;
}

/// Opens a log path for appending as launchd does (created when missing); the null device when
/// there is none or it cannot be opened.
kettle::platform::UniqueFd openLog(const std::string& path) {
    int fd = -1;
    // Close-on-exec applies to this descriptor only: the copies start() makes with dup2 onto 1 and
    // 2 stay open in the job.
    if (!path.empty()) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return kettle::platform::UniqueFd(fd);
}

class Supervisor {
  public:
    // The environment and both time limits are fixed here, so each restart of the job uses the
    // same values.
    Supervisor(const Domain& domain, const LaunchdJob& job)
        : domain_(domain),
          job_(job),
          throttle_(environmentNumber("KETTLE_STANDIN_LAUNCHD_THROTTLE_SECONDS",
                                      kDefaultThrottleSeconds)),
          exitTimeout_(environmentNumber("KETTLE_STANDIN_LAUNCHD_EXIT_TIMEOUT_SECONDS",
                                         kDefaultExitTimeoutSeconds)),
          environment_(jobEnvironment(job)) {}

    [[noreturn]] void run(int readyFd) {
        // The entry must exist before the ready byte goes out: the bootstrap that waits for the
        // byte holds the domain's lock, and the next caller has to find the label loaded.
        writeEntry("not running");
        // The caller waits for this byte: the job is registered. The pipe is let go at once.
        kettle::platform::UniqueFd(readyFd).writeAll(std::string_view("\1", 1));
        if (job_.runAtLoad || job_.keepAlive) start();

        const sigset_t signals = handledSignals();
        for (;;) {
            // The one-second limit lets the loop notice a due restart or a vanished root when no
            // signal comes. A wait that times out returns -1, which matches none of the signal
            // tests below.
            const timespec second{1, 0};
            siginfo_t info{};
            const int signal = sigtimedwait(&signals, &info, &second);
            // Runs on every pass, not just after SIGCHLD, because several pending SIGCHLDs merge
            // into one.
            reap();
            // A plain kill arrives with SI_USER and leaves the linger at zero; only sigqueue gives
            // SI_QUEUE and a value. 1500 milliseconds become 1.5 seconds.
            if (signal == SIGTERM && info.si_code == SI_QUEUE && info.si_value.sival_int > 0) {
                lingerSeconds_ = info.si_value.sival_int / 1000.0;
            }
            if (signal == SIGTERM || signal == SIGINT || signal == SIGHUP) unload(false);
            if (!std::filesystem::exists(standinRoot())) {
                rootGone_ = true;
                unload(true);
            }
            if (pid_ == 0 && restartAt_ && Clock::now() >= *restartAt_) start();
        }
    }

  private:
    void note(const std::string& event) const {
        if (rootGone_) return;  // writing would bring the removed root back
        appendLine(journal(), domain_.name + "/" + job_.label + ": " + event);
    }

    void writeEntry(const std::string& state) const {
        if (rootGone_) return;
        nlohmann::json entry{{"label", job_.label},
                             {"plist", job_.plist.string()},
                             {"programArguments", job_.programArguments},
                             {"standardOutPath", job_.standardOutPath},
                             {"standardErrorPath", job_.standardErrorPath},
                             {"supervisor", ::getpid()},
                             {"state", state}};
        // The pid is present only while a job process is held, and lastExitCode only after a first
        // exit; print relies on their absence.
        if (pid_ > 0) entry["pid"] = pid_;
        if (lastExit_) entry["lastExitCode"] = *lastExit_;
        replaceFile(registryEntry(domain_, job_.label), entry.dump());
    }

    void start() {
        restartAt_.reset();
        // Taken before the fork, so a failed attempt counts against the throttle like a real
        // start.
        lastStart_ = Clock::now();
        std::vector<char*> argv;
        // The pointers refer to strings owned by job_ and environment_, which outlive the call.
        // Both arrays are built before the fork, so the child need not allocate.
        for (const auto& argument : job_.programArguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& entry : environment_) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        auto out = openLog(job_.standardOutPath);
        auto err = openLog(job_.standardErrorPath);
        kettle::platform::UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));

        const pid_t pid = ::fork();
        if (pid == 0) {
            // The blocked mask survives fork and exec. Without this reset the job would start with
            // SIGTERM blocked, and unload would have to wait for the time-out and SIGKILL.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            ::setsid();
            ::dup2(in.get(), 0);
            ::dup2(out.get(), 1);
            ::dup2(err.get(), 2);
            errno = 0;
            // A refused priority is only reported, in the job's own error log, and the job still
            // starts.
            if (::setpriority(PRIO_PROCESS, 0, job_.nice) != 0) {
                dprintf(2, "launchd: cannot set Nice %d: %s\n", job_.nice, std::strerror(errno));
            }
            ::execve(argv[0], argv.data(), envp.data());
            // Reached only when execve fails. The exit status is then recorded like any other, so
            // a kept-alive job is tried again after the throttle.
            dprintf(2, "launchd: %s: cannot start %s: %s\n", job_.label.c_str(), argv[0],
                    std::strerror(errno));
            _exit(kCannotStart);
        }
        in.reset();
        out.reset();
        err.reset();
        if (pid < 0) {
            note("cannot fork: " + std::string(std::strerror(errno)));
            scheduleRestart();
            return;
        }
        pid_ = pid;
        note("started pid " + std::to_string(pid));
        writeEntry("running");
    }

    void scheduleRestart() {
        if (!job_.keepAlive) return;
        // Counts from the last start, not from the exit. With a throttle of 10, a job started at
        // 100 that ends at 103 restarts at 110; one that ends at 130 is already due and starts in
        // the same pass of run.
        restartAt_ = lastStart_ + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(throttle_));
    }

    /// Collects every ended child; the job's end is journalled and may schedule a restart.
    void reap() {
        int status = 0;
        pid_t pid = 0;
        while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
            if (pid != pid_) continue;
            recordExit(status);
            // Must follow recordExit, which clears pid_, and precede writeEntry, whose state
            // depends on restartAt_.
            scheduleRestart();
            writeEntry(restartAt_ ? "spawn scheduled" : "not running");
        }
    }

    void recordExit(int status) {
        if (WIFEXITED(status)) {
            lastExit_ = WEXITSTATUS(status);
            note("pid " + std::to_string(pid_) + " exited with status " +
                 std::to_string(*lastExit_));
        } else {
            // Signals are stored as negative numbers to keep them apart from exit statuses: a job
            // ended by SIGKILL gives -9, one that exits with 9 gives 9.
            lastExit_ = -WTERMSIG(status);
            note("pid " + std::to_string(pid_) + " killed by signal " +
                 std::to_string(WTERMSIG(status)));
        }
        ::kill(-pid_, SIGKILL);  // what the job left behind in its session goes with it
        // Cleared only after the group kill, which needs the number; with zero, that kill would
        // hit the supervisor's own group.
        pid_ = 0;
    }

    /// Stops the job (SIGTERM, SIGKILL after the exit time-out; at once with `now`), removes
    /// the registry entry and ends.
    [[noreturn]] void unload(bool now) {
        restartAt_.reset();
        if (pid_ > 0) {
            writeEntry("SIGTERMed");
            ::kill(pid_, now ? SIGKILL : SIGTERM);
            const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(exitTimeout_));
            int status = 0;
            for (;;) {
                // Polls without blocking so that the deadline can be checked about every 20
                // milliseconds.
                const pid_t done = ::waitpid(pid_, &status, WNOHANG);
                if (done == pid_) break;
                if (done < 0 && errno != EINTR) break;
                if (Clock::now() >= deadline) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                const timespec pause{0, 20'000'000};
                nanosleep(&pause, nullptr);
            }
            recordExit(status);
        }
        // Lingers before the entry is removed, so a bootstrap of the same label is still refused
        // meanwhile. The process ends last, so a bootout that sees it gone also finds the entry
        // gone.
        linger();
        std::error_code ignored;
        std::filesystem::remove(registryEntry(domain_, job_.label), ignored);
        note("unloaded");
        _exit(0);
    }

    /// Keeps the stopped job's label loaded for the linger an asynchronous bootout asked for.
    void linger() {
        if (lingerSeconds_ <= 0) return;
        writeEntry("SIGTERMed");
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(lingerSeconds_));
        // Ends early when the root disappears, as there is no longer a registry to keep the label
        // in.
        while (Clock::now() < until && std::filesystem::exists(standinRoot())) {
            const timespec pause{0, 20'000'000};
            nanosleep(&pause, nullptr);
        }
    }

    Domain domain_;
    LaunchdJob job_;
    double throttle_;
    double exitTimeout_;
    double lingerSeconds_ = 0;
    std::vector<std::string> environment_;
    // Zero means no job process is held; run starts a due restart only then.
    pid_t pid_ = 0;
    bool rootGone_ = false;
    std::optional<int> lastExit_;
    Clock::time_point lastStart_{};
    std::optional<Clock::time_point> restartAt_;
};

}  // namespace

void supervise(const Domain& domain, const LaunchdJob& job, int readyFd) {
    // Blocked before anything is registered or forked, so an early SIGTERM stays pending for run
    // instead of killing the supervisor and leaving its entry behind.
    const sigset_t signals = handledSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    Supervisor(domain, job).run(readyFd);
}

}  // namespace standin
