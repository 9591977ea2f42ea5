#pragma once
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

    bool operator==(const ShellResult&) const = default;
};

/// Child processes run by full path with a hard time-out; no shell, no PATH search. Nothing is
/// thrown: every outcome is in the result.
namespace Shell {

/// Runs `executable` with `arguments`, standard input the null device, both output pipes drained
/// while it runs. At the time-out: SIGTERM, then SIGKILL 5 s later. Readers still open 5 s after
/// the child ended (a grandchild holding the pipe) contribute an empty text.
ShellResult run(const std::string& executable, const std::vector<std::string>& arguments,
                double timeoutSeconds);

/// `run` of the platform's xcrun.
ShellResult xcrun(const std::vector<std::string>& arguments, double timeoutSeconds);

/// Like `run` with standard output and error merged into one pipe; each complete non-blank line
/// (split at CR or LF) goes to `onLine` on the reader's thread as it arrives. The time-out only
/// sends SIGTERM. `stderrText` repeats the output when the status is not 0.
ShellResult stream(const std::string& executable, const std::vector<std::string>& arguments,
                   double timeoutSeconds, const std::function<void(const std::string&)>& onLine);

}  // namespace Shell

}  // namespace kettle
