/*
 * Starts kettled as a child process with its output going to a file, and reads that file back to
 * see what it has logged. The file is truncated at the start and read afresh on each query, so
 * results can grow between calls. Stopping sends SIGTERM and reaps the child.
 */
#include "running_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "base/atomic_file.h"
#include "platform/spawn.h"
#include "programs.h"
#include "text_lines.h"

namespace kettle::testing {

RunningDaemon::RunningDaemon(std::filesystem::path output) : output_(std::move(output)) {
    const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int error = 0;
    pid_ = platform::spawnProcess((binDir() / "kettled").string(), {"run"}, in, out, out, error);
    ::close(in);
    ::close(out);
    EXPECT_GT(pid_, 0) << error;
}

RunningDaemon::~RunningDaemon() {
    // A zero pid means already stopped; passing 0 to kill would signal the test's own process
    // group.
    if (pid_ > 0) stop();
}

int RunningDaemon::stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // A signal handled by the test can interrupt the wait, which then has to be repeated.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    // Death by signal is reported as a shell does: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> RunningDaemon::messages() const {
    // The last line may still be being written.
    return logMessages(readFile(output_).value_or(""), Unfinished::drop);
}

size_t RunningDaemon::count(const std::string& prefix) const {
    const auto all = messages();
    return static_cast<size_t>(std::count_if(
        all.begin(), all.end(), [&](const auto& line) { return line.rfind(prefix, 0) == 0; }));
}

}  // namespace kettle::testing
