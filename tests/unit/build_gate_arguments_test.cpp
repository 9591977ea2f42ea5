/*
 * Checks how the build gate reads and changes the command lines of xcodebuild and swift.
 * compiles() decides whether an invocation is a build, capFlag() lowers or adds one numeric
 * option, and rewrite() produces the full argument list for an admitted build. The cases are
 * tables of command lines that words() splits into arguments, with both the input and the expected
 * result written as plain text. A golden file pins the word lists behind the decision.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "base/decimal.h"
#include "gate/build_arguments.h"
#include "golden.h"

namespace kettle::BuildGate {
namespace {

using Args = std::vector<std::string>;

/// "a b c" → {"a", "b", "c"}; the tests read like command lines.
Args words(const std::string& line) {
    // Splits at runs of white space, so an empty argument or one with a space in it cannot be
    // written this way; such a test has to build its Args by hand.
    Args result;
    std::istringstream stream(line);
    for (std::string word; stream >> word;) result.push_back(word);
    return result;
}

TEST(BuildGateCompiles, ClassifiesInvocations) {
    struct Case {
        Tool tool;
        const char* args;
        bool compiles;
    };
    // For xcodebuild an information flag wins over an action, and words that are not known actions
    // are ignored. With no action left, build is assumed, which is why "-scheme App" compiles
    // while "clean", a known action that does not compile, is not a build. For swift the first
    // argument alone decides, so "-v build" does not count. Matching is case-sensitive for both.
    const Case cases[] = {
        {Tool::xcodebuild, "", true},
        {Tool::xcodebuild, "-scheme App", true},
        {Tool::xcodebuild, "-scheme App build", true},
        {Tool::xcodebuild, "build-for-testing", true},
        {Tool::xcodebuild, "-scheme App archive", true},
        {Tool::xcodebuild, "analyze", true},
        {Tool::xcodebuild, "install", true},
        {Tool::xcodebuild, "clean build", true},
        {Tool::xcodebuild, "-list", false},
        {Tool::xcodebuild, "-version", false},
        {Tool::xcodebuild, "-showBuildSettings build", false},
        {Tool::xcodebuild, "-downloadPlatform iOS", false},
        {Tool::xcodebuild, "test-without-building", false},
        {Tool::xcodebuild, "build test-without-building", false},
        {Tool::xcodebuild, "clean", false},
        {Tool::xcodebuild, "docbuild", false},
        {Tool::xcodebuild, "clean docbuild", false},
        {Tool::xcodebuild, "BUILD", true},  // not an action: no action given means build
        {Tool::xcodebuild, "-LIST", true},
        {Tool::swift, "build", true},
        {Tool::swift, "test --parallel", true},
        {Tool::swift, "run App", true},
        {Tool::swift, "", false},
        {Tool::swift, "--version", false},
        {Tool::swift, "package resolve", false},
        {Tool::swift, "-v build", false},
        {Tool::swift, "Build", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toolName(c.tool)) + " " + c.args);
        EXPECT_EQ(compiles(c.tool, words(c.args)), c.compiles);
    }
}

// Sorting keeps the golden text independent of the order in which the set yields its words.
std::string sortedLines(const WordSet& words) {
    std::vector<std::string> sorted(words.begin(), words.end());
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    for (const auto& word : sorted) text += word + "\n";
    return text;
}

// The words that decide whether a build compiles are the owner's lists.
TEST(BuildGateCompiles, WordSetsAreTheGoldenLists) {
    EXPECT_TRUE(testing::matchesGolden("gate-words.txt",
                                       "compiling actions:\n" + sortedLines(compilingActions()) +
                                           "known actions:\n" + sortedLines(knownActions()) +
                                           "information flags:\n" + sortedLines(infoFlags())));
    // A compiling action missing from the known ones would not be recognised as an action, and the
    // golden text alone would not show the mismatch.
    for (const auto action : compilingActions()) EXPECT_TRUE(knownActions().contains(action));
}

TEST(BuildGateCapFlag, CapsPresentValuesAndAddsMissingOnes) {
    struct Case {
        const char* args;
        const char* flag;
        std::optional<std::string_view> longForm;
        bool add;
        const char* expected;
    };
    // With a cap of 4, larger numbers become 4 and smaller ones stay. A value that is not a whole
    // number, is negative or does not fit 64 bits is left as given, and the flag still counts as
    // present, so nothing is added. "+9" does parse, as 9, and becomes 4. A missing flag goes in
    // after the first word, or at the start of an empty line, but only when adding is asked for.
    // The long form counts as the same flag. The joined form "-j8" does not, so "-j 4" is added
    // before it.
    const Case cases[] = {
        {"build -jobs 2", "-jobs", {}, true, "build -jobs 2"},
        {"build -jobs 12", "-jobs", {}, true, "build -jobs 4"},
        {"build -jobs 4", "-jobs", {}, true, "build -jobs 4"},
        {"build -jobs=12", "-jobs", {}, true, "build -jobs=4"},
        {"build -jobs=3", "-jobs", {}, true, "build -jobs=3"},
        {"build -jobs=abc", "-jobs", {}, true, "build -jobs=abc"},
        {"build -jobs abc", "-jobs", {}, true, "build -jobs abc"},
        {"build -jobs +9", "-jobs", {}, true, "build -jobs 4"},
        {"build -jobs -9", "-jobs", {}, true, "build -jobs -9"},
        {"build -jobs 1x", "-jobs", {}, true, "build -jobs 1x"},
        {"build -jobs 99999999999999999999", "-jobs", {}, true, "build -jobs 99999999999999999999"},
        {"build -jobs", "-jobs", {}, true, "build -jobs"},
        {"build", "-jobs", {}, true, "build -jobs 4"},
        {"build", "-jobs", {}, false, "build"},
        {"-jobs 9 -jobs 8", "-jobs", {}, true, "-jobs 4 -jobs 4"},
        // The value is never read as an option: "-jobs -jobs 9" caps nothing past the value.
        {"-jobs -jobs 9", "-jobs", {}, true, "-jobs -jobs 9"},
        {"build -j8", "-j", "--jobs", true, "build -j 4 -j8"},
        {"build --jobs=9", "-j", "--jobs", true, "build --jobs=4"},
        {"build --jobs 9", "-j", "--jobs", true, "build --jobs 4"},
        {"build -j=", "-j", "--jobs", true, "build -j="},
        {"build", "-j", "--jobs", true, "build -j 4"},
        {"", "-j", "--jobs", true, "-j 4"},
        {"test", "--num-workers", {}, true, "test --num-workers 4"},
        {"", "-jobs", {}, true, "-jobs 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.flag) + " in \"" + c.args + "\"");
        // The result is compared as a list of arguments, so "-jobs=4" and "-jobs 4" count as
        // different results.
        EXPECT_EQ(capFlag(words(c.args), c.flag, 4, c.add, c.longForm), words(c.expected));
    }
}

TEST(BuildGateCapFlag, EmptyValueIsLeftAlone) {
    // The empty string stands in the value's place: it is neither replaced by 4 nor skipped in
    // favour of "x".
    EXPECT_EQ(capFlag({"build", "-jobs", "", "x"}, "-jobs", 4, true),
              (Args{"build", "-jobs", "", "x"}));
}

TEST(BuildGateRewrite, CapsAdmittedBuilds) {
    struct Case {
        Tool tool;
        const char* args;
        int64_t jobs;
        const char* expected;
    };
    // For swift the missing flags go in right after the subcommand, and --num-workers is added for
    // a parallel test but not for "run --parallel". For xcodebuild the additions go to the end,
    // because the first word may be an option that needs the next word as its value, as in
    // "-scheme App". Build settings the caller already gave are kept, even 32 compile tasks
    // against a limit of 4, and are not added twice. Archive gets no index store setting. A
    // trailing "-jobs" without a value gets no number, yet the settings still follow it.
    const Case cases[] = {
        {Tool::swift, "test --parallel", 4, "test --num-workers 4 -j 4 --parallel"},
        {Tool::swift, "build", 4, "build -j 4"},
        {Tool::swift, "build --jobs=9", 4, "build --jobs=4"},
        {Tool::swift, "test --parallel --num-workers 12 -j 2", 4,
         "test --parallel --num-workers 4 -j 2"},
        {Tool::swift, "run --parallel", 4, "run -j 4 --parallel"},
        {Tool::xcodebuild, "-scheme App -jobs 16 build", 5,
         "-scheme App -jobs 5 build IDEBuildOperationMaxNumberOfConcurrentCompileTasks=5 "
         "COMPILER_INDEX_STORE_ENABLE=NO"},
        {Tool::xcodebuild, "-scheme App archive", 4,
         "-scheme App archive -jobs 4 IDEBuildOperationMaxNumberOfConcurrentCompileTasks=4"},
        {Tool::xcodebuild, "build IDEBuildOperationMaxNumberOfConcurrentCompileTasks=32 -jobs 9", 4,
         "build IDEBuildOperationMaxNumberOfConcurrentCompileTasks=32 -jobs 4 "
         "COMPILER_INDEX_STORE_ENABLE=NO"},
        {Tool::xcodebuild, "build COMPILER_INDEX_STORE_ENABLE=YES", 3,
         "build COMPILER_INDEX_STORE_ENABLE=YES -jobs 3 "
         "IDEBuildOperationMaxNumberOfConcurrentCompileTasks=3"},
        {Tool::xcodebuild, "build -jobs", 3,
         "build -jobs IDEBuildOperationMaxNumberOfConcurrentCompileTasks=3 "
         "COMPILER_INDEX_STORE_ENABLE=NO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toolName(c.tool)) + " " + c.args);
        // Both sides are split by the same helper, so the line breaks between the string pieces
        // above have no effect but the order of arguments does.
        EXPECT_EQ(rewrite(c.tool, words(c.args), c.jobs), words(c.expected));
    }
}

}  // namespace
}  // namespace kettle::BuildGate
