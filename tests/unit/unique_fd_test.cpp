#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/spawn.h"

namespace kettle::platform {
namespace {

using Clock = std::chrono::steady_clock;

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFdTest, OneOwnerClosesOnceAndAMoveHandsItOn) {
    auto pipe = openPipe();
    ASSERT_TRUE(pipe);
    const int raw = pipe->readEnd.get();
    UniqueFd moved = std::move(pipe->readEnd);
    EXPECT_FALSE(pipe->readEnd);
    EXPECT_EQ(moved.get(), raw);
    pipe->readEnd.reset();  // owns nothing: must not close the moved descriptor
    EXPECT_TRUE(isOpen(raw));
    moved = UniqueFd();
    EXPECT_FALSE(isOpen(raw));
    EXPECT_FALSE(pipe->writeEnd.close());
    EXPECT_FALSE(pipe->writeEnd);
}

TEST(UniqueFdTest, ReadAllTakesAStreamWrittenInPiecesToItsEnd) {
    auto pipe = openPipe();
    ASSERT_TRUE(pipe);
    // More than a pipe holds, so that the writer is blocked while the reader takes part of it.
    const std::string text(256 * 1024, 'k');
    std::thread writer([&] {
        EXPECT_FALSE(pipe->writeEnd.writeAll(text.substr(0, 1000)));
        EXPECT_FALSE(pipe->writeEnd.writeAll(text.substr(1000)));
        pipe->writeEnd.reset();
    });
    const auto read = pipe->readEnd.readAll(Clock::now() + std::chrono::minutes(5), text.size());
    writer.join();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, text);
}

TEST(UniqueFdTest, ReadAllGivesNothingPastItsBoundOrItsDeadline) {
    {
        auto pipe = openPipe();
        ASSERT_TRUE(pipe);
        ASSERT_FALSE(pipe->writeEnd.writeAll("eleven byte"));
        pipe->writeEnd.reset();
        EXPECT_FALSE(pipe->readEnd.readAll(Clock::now() + std::chrono::minutes(5), 10));
    }
    {
        // A writer that keeps the pipe open and says nothing: the deadline, already past, ends
        // the wait instead of the end of the stream.
        auto pipe = openPipe();
        ASSERT_TRUE(pipe);
        ASSERT_FALSE(pipe->writeEnd.writeAll("partial"));
        EXPECT_FALSE(pipe->readEnd.readAll(Clock::now(), 1024));
    }
}

}  // namespace
}  // namespace kettle::platform
