#include "base/shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "base/utf8.h"
#include "platform/spawn.h"
#include "platform/tool_paths.h"

namespace kettle::Shell {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kGrace = std::chrono::seconds(5);

using platform::UniqueFd;

/// One output pipe of the child, drained as data arrives; what comes past the bound is counted.
struct OutputPipe {
    OutputPipe(UniqueFd readEnd, std::size_t outputBound)
        : fd(std::move(readEnd)), bound(outputBound) {}

    UniqueFd fd;
    std::size_t bound;
    std::string bytes;
    uint64_t dropped = 0;
    bool finished = false;  ///< read to end of file

    void keep(std::string_view data) {
        const std::size_t room = bound - std::min(bound, bytes.size());
        const std::size_t kept = std::min(room, data.size());
        bytes.append(data.substr(0, kept));
        dropped += data.size() - kept;
    }
};

/// Tells, through a pipe that poll can watch, when the child has ended. The waiting thread
/// uses WNOWAIT so the child stays unreaped (its pid cannot be reused) until `reap`. Its pipe is
/// opened before the child starts: a child without a watch would be waited for for ever.
class ExitWatch {
  public:
    ExitWatch() = default;
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;
    ~ExitWatch() {
        if (thread_.joinable()) thread_.join();
    }

    /// Opens the pipe; false with errno set when that fails (no descriptor left).
    bool prepare() {
        auto pipe = platform::openPipe();
        if (pipe) pipe_ = std::move(*pipe);
        return pipe.has_value();
    }

    /// Starts watching the child `pid`. When no thread can be started to watch it, nothing
    /// would tell when it ends: the child is killed and reaped, and the answer is false.
    bool watch(pid_t pid) {
        pid_ = pid;
        try {
            thread_ = std::thread([this] {
                siginfo_t info{};
                platform::retryInterrupted([&] {
                    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
                });
                const char done = 1;
                [[maybe_unused]] auto written = ::write(pipe_.writeEnd.get(), &done, 1);
            });
        } catch (const std::system_error&) {
            ::kill(-pid, SIGKILL);
            reap();
            return false;
        }
        return true;
    }

    int fd() const { return pipe_.readEnd.get(); }

    /// Collects the termination status: the exit code, or the signal number.
    int reap() {
        int status = 0;
        platform::retryInterrupted([&] { return waitpid(pid_, &status, 0); });
        if (thread_.joinable()) thread_.join();
        if (WIFSIGNALED(status)) return WTERMSIG(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : status;
    }

  private:
    pid_t pid_ = -1;
    platform::Pipe pipe_;
    std::thread thread_;
};

/// Reads every pipe as data arrives until the child has ended and the pipes are at end of file,
/// enforcing the time-out on the way.
class ChildPump {
  public:
    ChildPump(pid_t pid, ExitWatch& watch, std::vector<OutputPipe*> pipes, double timeoutSeconds,
              bool killAfterGrace, std::function<void(std::string_view)> onData)
        : pid_(pid),
          watch_(watch),
          pipes_(std::move(pipes)),
          deadline_(SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds))),
          killAfterGrace_(killAfterGrace),
          onData_(std::move(onData)) {}

    /// Returns the termination status; `timedOut` tells whether the time-out stopped it.
    int run(bool& timedOut) {
        while (!exited_ || (!allFinished() && SteadyClock::now() < readersDeadline_)) {
            pollOnce();
            if (!exited_) enforceTimeout();
        }
        timedOut = timedOut_;
        return watch_.reap();
    }

  private:
    bool allFinished() const {
        for (const auto* pipe : pipes_) {
            if (!pipe->finished) return false;
        }
        return true;
    }

    SteadyClock::time_point nextWakeUp() const {
        if (exited_) return readersDeadline_;
        if (!timedOut_) return deadline_;
        return killAfterGrace_ && !killed_ ? killDeadline_ : SteadyClock::time_point::max();
    }

    void pollOnce() {
        std::vector<pollfd> fds;
        std::vector<OutputPipe*> watched;
        for (auto* pipe : pipes_) {
            if (pipe->finished) continue;
            fds.push_back({pipe->fd.get(), POLLIN, 0});
            watched.push_back(pipe);
        }
        if (!exited_) fds.push_back({watch_.fd(), POLLIN, 0});

        const auto wake = nextWakeUp();
        int timeoutMs = -1;
        if (wake != SteadyClock::time_point::max()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(wake - SteadyClock::now());
            timeoutMs = static_cast<int>(std::max<int64_t>(0, left.count()));
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return;

        for (size_t i = 0; i < watched.size(); ++i) {
            if (fds[i].revents != 0) readSome(*watched[i]);
        }
        if (!exited_ && fds.back().revents != 0) {
            exited_ = true;
            readersDeadline_ = SteadyClock::now() + kGrace;
        }
    }

    void readSome(OutputPipe& pipe) {
        char buffer[65536];
        const ssize_t n = ::read(pipe.fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            const std::string_view data(buffer, static_cast<size_t>(n));
            pipe.keep(data);
            onData_(data);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            pipe.finished = true;
        }
    }

    void enforceTimeout() {
        const auto now = SteadyClock::now();
        if (!timedOut_ && now >= deadline_) {
            timedOut_ = true;
            ::kill(-pid_, SIGTERM);
            killDeadline_ = now + kGrace;
        } else if (timedOut_ && killAfterGrace_ && !killed_ && now >= killDeadline_) {
            killed_ = true;
            ::kill(-pid_, SIGKILL);
        }
    }

    pid_t pid_;
    ExitWatch& watch_;
    std::vector<OutputPipe*> pipes_;
    SteadyClock::time_point deadline_;
    SteadyClock::time_point killDeadline_{};
    SteadyClock::time_point readersDeadline_{};
    bool killAfterGrace_;
    bool exited_ = false;
    bool timedOut_ = false;
    bool killed_ = false;
    std::function<void(std::string_view)> onData_;
};

/// Starts the child with its standard output on `outFd` and error on `errFd`. On failure returns
/// -1 with the start error's description in `error`.
pid_t start(const std::string& executable, const std::vector<std::string>& arguments, int outFd,
            int errFd, std::string& error) {
    const UniqueFd nullFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int spawnError = 0;
    const pid_t pid = platform::spawnProcess(executable, arguments, nullFd ? nullFd.get() : 0,
                                             outFd, errFd, spawnError);
    if (pid < 0) error = "could not start " + executable + ": " + std::strerror(spawnError);
    return pid;
}

ShellResult startFailure(std::string description) {
    ShellResult result;
    result.status = -1;
    result.stderrText = std::move(description);
    return result;
}

/// The result of a child that could not start because a pipe could not be made.
ShellResult pipeFailure(const std::string& executable) {
    const int error = errno;
    return startFailure("could not start " + executable +
                        ": cannot create a pipe: " + std::strerror(error));
}

/// The result of a child that was stopped at once because no thread could watch it.
ShellResult watchFailure(const std::string& executable) {
    return startFailure("could not start " + executable +
                        ": no thread could be started to wait for it");
}

bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t\v\f") == std::string_view::npos;
}

/// Splits output at every CR or LF and hands each non-blank line on. A line longer than the
/// longest it holds is handed on cut to that length at once, and the rest of it is skipped: a
/// tool that never ends its line cannot make the runner hold it whole.
class LineSplitter {
  public:
    LineSplitter(std::size_t longest, const std::function<void(const std::string&)>& onLine)
        : longest_(longest), onLine_(onLine) {}

    void add(std::string_view data) {
        while (!data.empty()) {
            const size_t end = data.find_first_of("\r\n");
            const auto piece = data.substr(0, end);
            if (!skipping_) {
                const size_t room = longest_ - pending_.size();
                pending_.append(piece.substr(0, room));
                if (piece.size() > room) {
                    handOn();
                    skipping_ = true;
                }
            }
            if (end == std::string_view::npos) return;
            if (!skipping_) handOn();
            skipping_ = false;
            data.remove_prefix(end + 1);
        }
    }

    /// At end of file: what is left is the last line, blank or not.
    void finish() {
        if (!skipping_ && !pending_.empty()) onLine_(decodeUTF8Lossy(pending_));
        pending_.clear();
    }

  private:
    void handOn() {
        const auto line = decodeUTF8Lossy(pending_);
        pending_.clear();
        if (!isBlank(line)) onLine_(line);
    }

    std::size_t longest_;
    const std::function<void(const std::string&)>& onLine_;
    std::string pending_;
    bool skipping_ = false;  ///< inside a line already handed on cut
};

}  // namespace

ShellResult run(const std::string& executable, const std::vector<std::string>& arguments,
                double timeoutSeconds, std::size_t outputBound) {
    ExitWatch watch;
    if (!watch.prepare()) return pipeFailure(executable);
    auto outPipe = platform::openPipe();
    if (!outPipe) return pipeFailure(executable);
    auto errPipe = platform::openPipe();
    if (!errPipe) return pipeFailure(executable);
    std::string error;
    const pid_t pid =
        start(executable, arguments, outPipe->writeEnd.get(), errPipe->writeEnd.get(), error);
    outPipe->writeEnd.reset();
    errPipe->writeEnd.reset();
    if (pid < 0) return startFailure(error);
    if (!watch.watch(pid)) return watchFailure(executable);
    OutputPipe out(std::move(outPipe->readEnd), outputBound);
    OutputPipe err(std::move(errPipe->readEnd), outputBound);
    ShellResult result;
    {
        ChildPump pump(pid, watch, {&out, &err}, timeoutSeconds, true, [](std::string_view) {});
        result.status = pump.run(result.timedOut);
    }
    out.fd.reset();
    err.fd.reset();
    // A pipe a grandchild still holds has not reached its end: it contributes nothing.
    if (out.finished) {
        result.stdoutText = decodeUTF8Lossy(out.bytes);
        result.stdoutDropped = out.dropped;
    }
    if (err.finished) {
        result.stderrText = decodeUTF8Lossy(err.bytes);
        result.stderrDropped = err.dropped;
    }
    return result;
}

ShellResult xcrun(const std::vector<std::string>& arguments, double timeoutSeconds,
                  std::size_t outputBound) {
    return run(platform::tools().xcrun, arguments, timeoutSeconds, outputBound);
}

ShellResult stream(const std::string& executable, const std::vector<std::string>& arguments,
                   double timeoutSeconds, const std::function<void(const std::string&)>& onLine,
                   std::size_t outputBound) {
    ExitWatch watch;
    if (!watch.prepare()) return pipeFailure(executable);
    auto merged = platform::openPipe();
    if (!merged) return pipeFailure(executable);
    std::string error;
    const pid_t pid =
        start(executable, arguments, merged->writeEnd.get(), merged->writeEnd.get(), error);
    merged->writeEnd.reset();
    if (pid < 0) return startFailure(error);
    if (!watch.watch(pid)) return watchFailure(executable);
    OutputPipe output(std::move(merged->readEnd), outputBound);
    LineSplitter lines(kLongestStreamedLine, onLine);
    ShellResult result;
    {
        ChildPump pump(pid, watch, {&output}, timeoutSeconds, false,
                       [&lines](std::string_view data) { lines.add(data); });
        result.status = pump.run(result.timedOut);
    }
    output.fd.reset();
    if (output.finished) lines.finish();
    result.stdoutText = decodeUTF8Lossy(output.bytes);
    result.stdoutDropped = output.dropped;
    if (result.status != 0) {
        result.stderrText = result.stdoutText;
        result.stderrDropped = result.stdoutDropped;
    }
    return result;
}

}  // namespace kettle::Shell
