/*
 * Checks the small shell scripts that the build gate puts in place of xcodebuild, swift and
 * build-marshal. installShims() moves a program of the user's aside under a backup name before it
 * writes a script, and removeShims() takes the scripts away and puts the program back. A marker
 * near the start of a script tells the gate's own files from foreign ones, and both steps rely on
 * it. The tests set up a shim directory below a temporary home, install or remove, and then look
 * at the files; one also runs a script.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/shell.h"
#include "gate/gate_shims.h"
#include "temp_home.h"

namespace kettle::BuildGate {
namespace {

namespace fs = std::filesystem;

// Only written into script texts, so no program has to exist there. The test that runs a script
// uses a daemon of its own.
const fs::path daemon = "/opt/kettle/bin/kettled";

// Gives the permission bits without the file type. If stat fails, the zeroed struct gives 0, which
// no expected mode equals.
unsigned modeOf(const fs::path& file) {
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_mode & 07777;
}

// The placeholder makes an unreadable file show up as a plain mismatch in the comparison.
std::string text(const fs::path& file) {
    return readFile(file).value_or("<unreadable>");
}

// The empty path stands both for a failed install and for one that moved no xcodebuild aside, so a
// caller has to look at the error as well.
fs::path install(bool replaceForeign, std::error_code& error) {
    return installShims(daemon, replaceForeign, error).value_or("");
}

TEST(GateShims, TextsAreExact) {
    // The quoted "$@" passes each argument on whole, and exec puts the daemon in the place of the
    // shell, so its exit status is the script's.
    EXPECT_EQ(gateShimText(Tool::xcodebuild, daemon),
              "#!/bin/sh\n"
              "# kettle build gate: queues and caps xcodebuild builds; remove it in Kettle's "
              "Settings.\n"
              "exec \"/opt/kettle/bin/kettled\" govern xcodebuild \"$@\"\n");
    EXPECT_EQ(gateShimText(Tool::swift, daemon),
              "#!/bin/sh\n"
              "# kettle build gate: queues and caps swift builds; remove it in Kettle's Settings.\n"
              "exec \"/opt/kettle/bin/kettled\" govern swift \"$@\"\n");
    EXPECT_EQ(marshalShimText(daemon),
              "#!/bin/sh\n"
              "# kettle build gate: shows the builds holding Kettle's slots.\n"
              "exec \"/opt/kettle/bin/kettled\" builds\n");
}

TEST(GateShims, QuotingKeepsAnyPathLiteral) {
    struct Case {
        const char* path;
        const char* quoted;
    };
    // Inside double quotes the shell still gives meaning to the double quote, the dollar sign, the
    // backquote and the backslash, so these four get a backslash. A space or an apostrophe is
    // literal there and stays as it is.
    const Case cases[] = {
        {"/a b/kettled", R"("/a b/kettled")"},
        {R"(/x"y/k)", R"("/x\"y/k")"},
        {"/$HOME/`id`/k", R"("/\$HOME/\`id\`/k")"},
        {R"(/back\slash/k)", R"("/back\\slash/k")"},
        {"/it's/k", R"("/it's/k")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(shellDoubleQuoted(c.path), c.quoted);
    }
}

TEST(GateShims, ShimPassesAHostilePathAndArgumentsThrough) {
    testing::TempHome home;
    // A stand-in daemon in a directory whose name the shell would otherwise expand.
    const auto dir = home.path() / "we\"ird $HOME `false` \\dir";
    const auto fakeDaemon = dir / "kettled";
    // Prints its own path and then each argument, with a bar after each one, so that a split or
    // expanded argument would be visible.
    testing::writeText(fakeDaemon, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\"\n");
    fs::permissions(fakeDaemon, fs::perms::owner_all);
    std::error_code error;
    installShims(fakeDaemon, true, error);
    ASSERT_FALSE(error) << error.message();

    // "My App" has to arrive as one argument and "$X" unexpanded. The daemon's path has to come
    // through the quoting unchanged as well.
    const auto result =
        Shell::run((shimDir() / "xcodebuild").string(), {"-scheme", "My App", "$X", "build"}, 10);
    EXPECT_EQ(result.status, 0) << result.stderrText;
    EXPECT_EQ(result.stdoutText,
              fakeDaemon.string() + "|govern|xcodebuild|-scheme|My App|$X|build|");
}

TEST(GateShims, InstallIntoEmptyDirectory) {
    testing::TempHome home;
    std::error_code error;
    // Nothing stood in the way, so no backup path is returned.
    EXPECT_EQ(install(true, error), fs::path());
    ASSERT_FALSE(error);
    for (const char* name : {"xcodebuild", "swift", "build-marshal"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(modeOf(shimDir() / name), 0755u);
        EXPECT_TRUE(isOwnShim(shimDir() / name));
    }
    EXPECT_EQ(text(shimDir() / "swift"), gateShimText(Tool::swift, daemon));
    EXPECT_EQ(shimState(), (ShimState{ShimState::Kind::kettle, {}}));
}

TEST(GateShims, ForeignProgramsMoveAsideAndComeBack) {
    testing::TempHome home;
    const auto other = home.path() / "real" / "xcodebuild";
    testing::writeText(other, "#!/bin/sh\necho real\n");
    fs::create_directories(shimDir());
    fs::create_symlink(other, shimDir() / "xcodebuild");
    testing::writeText(shimDir() / "build-marshal", "marshal\n");
    // The state names the file at the end of the link, while the backup below has to keep the link
    // itself.
    EXPECT_EQ(shimState(), (ShimState{ShimState::Kind::foreign, fs::canonical(other)}));

    std::error_code error;
    // Two programs are moved, but the path returned is that of xcodebuild.
    EXPECT_EQ(install(true, error), shimDir() / "xcodebuild.before-kettle");
    ASSERT_FALSE(error);
    EXPECT_EQ(fs::read_symlink(shimDir() / "xcodebuild.before-kettle"), other);
    EXPECT_EQ(text(shimDir() / "build-marshal.before-kettle"), "marshal\n");

    // A second install finds its own shims and leaves the backups alone.
    EXPECT_EQ(install(true, error), fs::path());
    EXPECT_EQ(fs::read_symlink(shimDir() / "xcodebuild.before-kettle"), other);

    removeShims();
    EXPECT_EQ(fs::read_symlink(shimDir() / "xcodebuild"), other);
    EXPECT_EQ(text(shimDir() / "build-marshal"), "marshal\n");
    // No swift program was there before the install, so removal leaves nothing in its place.
    EXPECT_FALSE(fs::exists(shimDir() / "swift"));
    EXPECT_FALSE(fs::exists(shimDir() / "xcodebuild.before-kettle"));
}

TEST(GateShims, ALaterForeignProgramNeverReplacesTheFirstBackup) {
    for (const char* name : {"xcodebuild", "build-marshal"}) {
        SCOPED_TRACE(name);
        testing::TempHome home;
        const auto file = shimDir() / name;
        testing::writeText(file, "first\n");
        std::error_code error;
        install(true, error);
        ASSERT_FALSE(error);
        // Something puts a program of its own over the shim; the next install keeps both.
        fs::remove(file);
        testing::writeText(file, "second\n");
        // The first backup name is taken, so the second program gets the suffix ".2" and nothing
        // is overwritten.
        const auto backup = install(true, error);
        ASSERT_FALSE(error);
        if (std::string_view(name) == "xcodebuild") {
            EXPECT_EQ(backup, shimDir() / "xcodebuild.before-kettle.2");
        }
        EXPECT_EQ(text(shimDir() / (std::string(name) + ".before-kettle")), "first\n");
        EXPECT_EQ(text(shimDir() / (std::string(name) + ".before-kettle.2")), "second\n");

        // Removal puts back the program that stood there last; the older backup stays.
        removeShims();
        // After one removal the first program is still only a backup, since a single name can hold
        // just one of the two.
        EXPECT_EQ(text(file), "second\n");
        EXPECT_EQ(text(shimDir() / (std::string(name) + ".before-kettle")), "first\n");
    }
}

TEST(GateShims, ConcurrentInstallsNeverLoseTheUsersProgram) {
    // A race shows up only now and then, so the installs are tried 30 times, each in a fresh home.
    for (int trial = 0; trial < 30; ++trial) {
        SCOPED_TRACE(trial);
        testing::TempHome home;
        testing::writeText(shimDir() / "xcodebuild", "mine\n");
        std::vector<std::thread> installs;
        for (int i = 0; i < 3; ++i) {
            // Three installs run at once. If they could interleave, one might take another's new
            // script for the user's program or overwrite the backup.
            installs.emplace_back([] {
                std::error_code ignored;
                installShims(daemon, true, ignored);
            });
        }
        // The threads must be done before the files are checked, and destroying a thread that was
        // not joined would end the program.
        for (auto& thread : installs) thread.join();
        EXPECT_TRUE(isOwnShim(shimDir() / "xcodebuild"));
        EXPECT_EQ(text(shimDir() / "xcodebuild.before-kettle"), "mine\n");
        removeShims();
        EXPECT_EQ(text(shimDir() / "xcodebuild"), "mine\n");
    }
}

TEST(GateShims, ForeignToolWithoutReplaceFailsAndTouchesNothing) {
    testing::TempHome home;
    testing::writeText(shimDir() / "swift", "mine\n");
    std::error_code error;
    // The tools are handled in order: xcodebuild is written, swift fails, and build-marshal is
    // never reached. An install that fails is therefore not undone.
    EXPECT_EQ(install(false, error), fs::path());
    EXPECT_EQ(error, std::errc::file_exists);
    EXPECT_EQ(text(shimDir() / "swift"), "mine\n");
    EXPECT_FALSE(fs::exists(shimDir() / "swift.before-kettle"));
    EXPECT_FALSE(fs::exists(shimDir() / "build-marshal"));
    // The xcodebuild shim written before the failure stays.
    EXPECT_TRUE(isOwnShim(shimDir() / "xcodebuild"));
}

TEST(GateShims, BuildMarshalIsTakenOverEvenWithoutReplace) {
    testing::TempHome home;
    testing::writeText(shimDir() / "build-marshal", "marshal\n");
    std::error_code error;
    // The flag guards the two build tools only. For build-marshal a backup is made and the script
    // written whatever the flag says.
    install(false, error);
    ASSERT_FALSE(error);
    EXPECT_EQ(text(shimDir() / "build-marshal.before-kettle"), "marshal\n");
    EXPECT_TRUE(isOwnShim(shimDir() / "build-marshal"));
}

TEST(GateShims, DanglingLinkIsAbsentToStateButForeignToInstall) {
    testing::TempHome home;
    fs::create_directories(shimDir());
    fs::create_symlink(home.path() / "gone", shimDir() / "xcodebuild");
    // The state follows the link and finds nothing, whereas install looks at the link itself,
    // which would otherwise be lost.
    EXPECT_EQ(shimState().kind, ShimState::Kind::absent);

    std::error_code error;
    EXPECT_EQ(install(true, error), shimDir() / "xcodebuild.before-kettle");
    // The check is for a link because exists() follows it and would say no for a missing target.
    EXPECT_TRUE(fs::is_symlink(shimDir() / "xcodebuild.before-kettle"));
    removeShims();
    EXPECT_EQ(fs::read_symlink(shimDir() / "xcodebuild"), home.path() / "gone");
}

TEST(GateShims, RemoveLeavesForeignProgramAndUnrelatedBackup) {
    testing::TempHome home;
    testing::writeText(shimDir() / "xcodebuild", "foreign\n");
    testing::writeText(shimDir() / "xcodebuild.before-kettle", "older\n");
    // A backup is put back only where one of the gate's own scripts stands. Here the place is
    // taken by a foreign program, which would be overwritten.
    removeShims();
    EXPECT_EQ(text(shimDir() / "xcodebuild"), "foreign\n");
    EXPECT_EQ(text(shimDir() / "xcodebuild.before-kettle"), "older\n");
}

TEST(GateShims, MarkerCountsOnlyInTheFirst400Characters) {
    testing::TempHome home;
    std::string pad;
    // The pad is 380 characters but 760 bytes, so a limit counted in bytes would refuse the first
    // two cases below.
    for (int i = 0; i < 380; ++i) pad += "\u00e9";  // two bytes, one character
    const std::string marker(shimMarker);
    struct Case {
        std::string content;
        bool own;
    };
    // The marker is 19 characters long: 381 + 19 = 400 still fits, 382 + 19 = 401 does not. The
    // marker has to lie wholly within the limit.
    const Case cases[] = {
        {pad + marker, true},        // ends at character 399
        {pad + "x" + marker, true},  // ends at character 400
        {pad + "xy" + marker, false},
        {std::string(381, 'x') + marker, true},
        {std::string(382, 'x') + marker, false},
        {"\xff" + marker, false},  // not UTF-8: unreadable
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.size());
        testing::writeText(shimDir() / "xcodebuild", c.content);
        EXPECT_EQ(isOwnShim(shimDir() / "xcodebuild"), c.own);
        // A file that is there but does not count as the gate's own is foreign, even when its text
        // cannot be decoded, so an install would keep it as a backup.
        EXPECT_EQ(shimState().kind, c.own ? ShimState::Kind::kettle : ShimState::Kind::foreign);
    }
}

}  // namespace
}  // namespace kettle::BuildGate
