#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kettle {

/// Whether the open descriptor is a terminal, that is, whether a person is likely watching it.
bool isTerminal(int fd);

/// A span of time in the short form progress lines use: "40s", "3m12s", "1h05m".
std::string elapsedText(std::chrono::seconds elapsed);

/// Tells a person at a terminal that long work is still alive: one line per interval, naming
/// the phase, the time since the work began and what it waits for. Off a terminal it prints
/// nothing at all, so logs and the output programs read stay exactly as they are. The terminal
/// decision, the clock and where lines go are given by the caller, so that tests drive it
/// without a terminal and without waiting. Safe to use from several threads.
class ProgressReporter {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Sink = std::function<void(std::string_view line)>;

    /// Shorter than the promised 10 s by a tick, so that a caller looking once a second (or
    /// every half second) still shows a line within every 10 s.
    static constexpr std::chrono::seconds defaultInterval{9};

    ProgressReporter(bool onTerminal, Sink sink, Now now = Clock::now,
                     std::chrono::seconds interval = defaultInterval);

    bool enabled() const { return enabled_; }

    /// The phase the next line names, and what it waits for (may be empty).
    void set(std::string phase, std::string waitingFor = {});

    /// Something else was just shown, so the person knows the work is alive: the next line is
    /// due one interval from now.
    void shown();

    /// Prints "‹phase›, ‹elapsed›: ‹waiting for›" when an interval has passed since the start or
    /// the last line shown.
    void tick();

    /// Like tick, with what it waits for asked from `waitingFor` only when a line is due (it may
    /// read files).
    void tick(const std::function<std::string()>& waitingFor);

  private:
    bool due(Clock::time_point now) const;
    void print(Clock::time_point now, const std::string& waitingFor);

    const bool enabled_;
    const Sink sink_;
    const Now now_;
    const std::chrono::seconds interval_;
    mutable std::mutex mutex_;
    Clock::time_point started_;
    Clock::time_point lastShown_;
    std::string phase_;
    std::string waitingFor_;
};

}  // namespace kettle
