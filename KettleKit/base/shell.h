#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kettle {

/// What a child process did. `stdoutText` and `stderrText` are the child's standard output and
/// error (the C library reserves the names stdout and stderr).
struct ShellResult {
    int status = 0;  ///< exit code, the signal number when killed, -1 when it could not start
    std::string stdoutText;
    std::string stderrText;  ///< for a child that could not start: the start error
    bool timedOut = false;
    /// Bytes the child wrote past the call's bound, read and thrown away. A text with dropped
    /// bytes is only its beginning: a caller that reads data from it must not take it for all.
    uint64_t stdoutDropped = 0;
    uint64_t stderrDropped = 0;

    /// Whether either text lost bytes past the bound.
    bool cutOff() const { return stdoutDropped > 0 || stderrDropped > 0; }

    bool operator==(const ShellResult&) const = default;
};

/// Child processes run by full path with a hard time-out; no shell, no PATH search. Nothing is
/// thrown: every outcome is in the result.
namespace Shell {

/// How many bytes of each output a call keeps unless it asks for fewer: far more than any tool
/// Kettle runs prints (a list of many simulators is a few megabytes), far less than the memory a
/// runaway tool would take. What comes past the bound is still read, so the child never blocks
/// on a full pipe, and only counted.
inline constexpr std::size_t kDefaultOutputBound = std::size_t{64} << 20;

/// The longest line `stream` hands on: a longer one is handed on cut to this length, and the
/// rest of it is skipped. Progress lines are a few dozen bytes.
inline constexpr std::size_t kLongestStreamedLine = std::size_t{64} << 10;

/// Runs `executable` with `arguments`, standard input the null device, both output pipes drained
/// while it runs, keeping at most `outputBound` bytes of each. At the time-out: SIGTERM, then
/// SIGKILL 5 s later. Readers still open 5 s after the child ended (a grandchild holding the
/// pipe) contribute an empty text.
ShellResult run(const std::string& executable, const std::vector<std::string>& arguments,
                double timeoutSeconds, std::size_t outputBound = kDefaultOutputBound);

/// `run` of the platform's xcrun.
ShellResult xcrun(const std::vector<std::string>& arguments, double timeoutSeconds,
                  std::size_t outputBound = kDefaultOutputBound);

/// Like `run` with standard output and error merged into one pipe; each complete non-blank line
/// (split at CR or LF) goes to `onLine` on the reader's thread as it arrives, past the bound
/// too. The time-out only sends SIGTERM. `stderrText` repeats the output when the status is not
/// 0.
ShellResult stream(const std::string& executable, const std::vector<std::string>& arguments,
                   double timeoutSeconds, const std::function<void(const std::string&)>& onLine,
                   std::size_t outputBound = kDefaultOutputBound);

}  // namespace Shell

}  // namespace kettle
