/*
 * Checks priority changes on real processes. Each test forks a waiting child through Sleeper,
 * changes it by process id with Priority::apply and reads the outcome back from the system. The
 * child lives until its Sleeper closes a pipe, so the values are read while it still runs.
 */
#include "governor/priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/priority.h"

namespace kettle {
namespace {

/// A child that runs two threads and waits until the object ends.
class Sleeper {
  public:
    Sleeper() {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The child has to drop its own copy of the write end; otherwise the read below would
            // never see end of file when the parent closes, and waiting for the child would hang.
            close(hold[1]);
            std::thread second([fd = hold[0]] {
                char byte;
                (void)!read(fd, &byte, 1);
            });
            (void)!write(ready[1], "r", 1);
            second.join();
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        hold_ = hold[1];
        // The child sends its byte after creating the second thread, so both threads exist before
        // a test changes the priority.
        char byte;
        (void)!read(ready[0], &byte, 1);
        close(ready[0]);
    }
    ~Sleeper() {
        if (hold_ >= 0) close(hold_);
        waitpid(pid_, nullptr, 0);
    }
    /// Ends the child and reaps it.
    void end() {
        close(hold_);
        // Marks the descriptor as closed so the destructor does not close that number again, which
        // could belong to another file by then.
        hold_ = -1;
        waitpid(pid_, nullptr, 0);
    }
    int32_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int hold_ = -1;
};

/// The nice value of every thread of `pid`, where the system lists threads.
std::vector<int> threadNiceValues(int32_t pid) {
    std::vector<int> values;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    // Without a /proc directory the error overload yields no entries instead of throwing, and the
    // check of each thread is skipped.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        values.push_back(
            getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(entry.path().filename()))));
    }
    return values;
}

/// The highest nice value the kernel keeps: 20 on the Mac, 19 on Linux, which stores 20 as 19.
int highestNice() {
    Sleeper child;
    platform::setNiceValue(child.pid(), 20);
    return platform::niceValue(child.pid()).value_or(20);
}

// The level is held between 1 and 20 and can only increase the nice value: 30 becomes 20, -5
// becomes 1, and a process at 15 stays there when 10 is asked for.
TEST(Priority, NiceClampsAndNeverRaises) {
    const int highest = highestNice();
    struct Case {
        int start;
        int32_t level;
        int expected;
    };
    for (const auto& c : {Case{0, 10, 10}, Case{0, 30, 20}, Case{0, 0, 1}, Case{0, -5, 1},
                          Case{15, 10, 15}, Case{10, 10, 10}, Case{19, 20, 20}}) {
        Sleeper child;
        ASSERT_TRUE(platform::setNiceValue(child.pid(), c.start));
        EXPECT_TRUE(Priority::apply(PriorityMode::nice, c.level, child.pid()));
        const int expected = std::min(c.expected, highest);
        EXPECT_EQ(platform::niceValue(child.pid()), expected) << c.start << " " << c.level;
        for (int value : threadNiceValues(child.pid())) {
            EXPECT_EQ(value, expected) << "every thread of the process";
        }
    }
}

TEST(Priority, BackgroundAndBack) {
    Sleeper child;
    EXPECT_EQ(platform::isBackground(child.pid()), false);
    EXPECT_TRUE(Priority::apply(PriorityMode::background, 10, child.pid()));
    EXPECT_EQ(platform::isBackground(child.pid()), true);
    EXPECT_TRUE(Priority::apply(PriorityMode::off, 10, child.pid()));
    EXPECT_EQ(platform::isBackground(child.pid()), false);
    // Both calls passed a level of 10, which must not reach the nice value in these modes.
    EXPECT_EQ(platform::niceValue(child.pid()), 0) << "leaving the background keeps nice alone";
}

TEST(Priority, AnEndedProcessFails) {
    Sleeper child;
    const int32_t pid = child.pid();
    // The child is reaped here, so not even a zombie is left under its id.
    child.end();
    for (auto mode : allPriorityModes)
        EXPECT_FALSE(Priority::apply(mode, 10, pid)) << toString(mode);
}

}  // namespace
}  // namespace kettle
