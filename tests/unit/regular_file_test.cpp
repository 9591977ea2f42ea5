/*
 * Checks, on real files in a temporary home, that only regular files are read or opened. A fifo
 * must be refused without waiting for its other end, and symbolic links are followed only on
 * request.
 */
#include "base/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_home.h"

namespace kettle {
namespace {

namespace fs = std::filesystem;

TEST(RegularFile, OnlyRegularFilesAreRead) {
    testing::TempHome home;
    const auto dir = home.path();
    testing::writeText(dir / "plain", "text");
    testing::writeText(dir / "long", std::string(100, 'x'));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_symlink(dir / "plain", dir / "link");
    fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
    fs::create_directories(dir / "folder");

    struct Case {
        const char* name;
        FollowLinks links;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"plain", FollowLinks::no, "text"},
        {"missing", FollowLinks::no, std::nullopt},
        {"fifo", FollowLinks::yes, std::nullopt},  // refused at once, no writer awaited
        {"link", FollowLinks::no, std::nullopt},
        {"link", FollowLinks::yes, "text"},
        {"link-to-fifo", FollowLinks::yes, std::nullopt},
        {"folder", FollowLinks::yes, std::nullopt},
        {"long", FollowLinks::no, std::nullopt},  // beyond the limit of 99 bytes below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit of 99 is one byte below the size of "long", and a file over it yields nothing
        // rather than its first 99 bytes.
        EXPECT_EQ(readRegularFile(dir / c.name, c.links, 99), c.expected);
    }
}

TEST(RegularFile, OpeningForWritingRefusesOddFilesAndTellsForeignOnes) {
    testing::TempHome home;
    const auto dir = home.path();
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    testing::writeText(dir / "victim", "keep");
    fs::create_symlink(dir / "victim", dir / "link");
    fs::create_hard_link(dir / "victim", dir / "second-name");

    std::error_code error;
    for (const char* name : {"fifo", "link"}) {
        SCOPED_TRACE(name);
        // Both refusals give the same error code, so a caller can recognise them with one
        // comparison.
        EXPECT_EQ(openRegularFile(dir / name, O_WRONLY | O_CREAT, FollowLinks::no, error), -1);
        EXPECT_EQ(error, notARegularFile());
    }

    const int created = openRegularFile(dir / "new", O_RDWR | O_CREAT, FollowLinks::no, error);
    ASSERT_GE(created, 0) << error.message();
    EXPECT_TRUE(isSoleOwnFile(created));
    // The descriptor has to come back in blocking mode, as from a plain open.
    EXPECT_EQ(::fcntl(created, F_GETFL) & O_NONBLOCK, 0);
    ::close(created);

    // A hard link is itself a regular file, so opening it succeeds even with FollowLinks::no. That
    // the file has a second name shows only afterwards, when the open descriptor is checked.
    const int linked = openRegularFile(dir / "second-name", O_RDWR, FollowLinks::no, error);
    ASSERT_GE(linked, 0);
    EXPECT_FALSE(isSoleOwnFile(linked));
    ::close(linked);
}

}  // namespace
}  // namespace kettle
