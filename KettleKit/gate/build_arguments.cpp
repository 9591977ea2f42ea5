/*
 * Decides from the argument list alone whether a swift or xcodebuild invocation compiles, and
 * edits that list to limit its parallel work. compiles looks words up in fixed sets that are built
 * once and shared. rewrite sends the arguments through capFlag, which lowers an option already
 * given or adds a missing one, and for xcodebuild then appends build settings the caller did not
 * mention. No state is kept between calls, and the caller's own list is never changed.
 */
#include "gate/build_arguments.h"

#include <algorithm>

#include "base/decimal.h"

namespace kettle::BuildGate {

namespace {

// The "=" belongs to the prefix, so only a "NAME=value" argument matches and not a longer setting
// name.
constexpr std::string_view compileTasksSetting =
    "IDEBuildOperationMaxNumberOfConcurrentCompileTasks=";
constexpr std::string_view indexStoreSetting = "COMPILER_INDEX_STORE_ENABLE=";
constexpr std::string_view indexStoreOff = "COMPILER_INDEX_STORE_ENABLE=NO";

bool contains(const std::vector<std::string>& args, std::string_view word) {
    return std::find(args.begin(), args.end(), word) != args.end();
}

bool anyStartsWith(const std::vector<std::string>& args, std::string_view prefix) {
    return std::any_of(args.begin(), args.end(),
                       [&](const std::string& arg) { return arg.starts_with(prefix); });
}

// Text that is no number gives false, as does a value equal to the cap, so both stay as written.
bool exceeds(std::string_view value, int64_t cap) {
    const auto number = parseDecimalInteger(value);
    return number && *number > cap;
}

/// Handles "name=value"; true when `arg` is that form of `name`.
bool capAttached(std::string& arg, std::string_view name, int64_t cap) {
    // The size test must come first because it keeps arg[name.size()] in range. The "=" test keeps
    // "-jobs=8" from passing for "-j", since the character after "-j" is "o".
    if (arg.size() <= name.size() || !arg.starts_with(name) || arg[name.size()] != '=') {
        return false;
    }
    // With cap 4, "--jobs=16" becomes "--jobs=4", while "--jobs=2" stays; both return true, so
    // capFlag counts the option as present.
    if (exceeds(std::string_view(arg).substr(name.size() + 1), cap)) {
        arg = std::string(name) + "=" + std::to_string(cap);
    }
    return true;
}

// The first pass covers the whole list before any action is looked at, so "build
// -showBuildSettings" does not compile, whatever the order. "clean" alone gives false, "clean
// build" gives true.
bool compilesXcodebuild(const std::vector<std::string>& args) {
    bool sawAction = false;
    for (const auto& arg : args) {
        if (infoFlags().contains(arg) || arg == "test-without-building") return false;
    }
    for (const auto& arg : args) {
        if (!knownActions().contains(arg)) continue;
        sawAction = true;
        if (compilingActions().contains(arg)) return true;
    }
    // xcodebuild builds when it is given no action, so a list holding just options counts as
    // compiling.
    return !sawAction;
}

}  // namespace

const WordSet& compilingActions() {
    // The set holds views, which stay valid because string literals live as long as the program.
    static const WordSet words{"build",      "test",   "build-for-testing", "analyze", "archive",
                               "installsrc", "install"};
    return words;
}

const WordSet& knownActions() {
    static const WordSet words = [] {
        // Starting from the compiling set keeps it a subset: compilesXcodebuild skips words that
        // are not known before it asks whether they compile.
        WordSet all = compilingActions();
        all.insert({"clean", "test-without-building", "docbuild"});
        return all;
    }();
    return words;
}

const WordSet& infoFlags() {
    static const WordSet words{"-version",
                               "-list",
                               "-showsdks",
                               "-showBuildSettings",
                               "-showdestinations",
                               "-showTestPlans",
                               "-exportArchive",
                               "-exportLocalizations",
                               "-importLocalizations",
                               "-resolvePackageDependencies",
                               "-downloadPlatform",
                               "-downloadAllPlatforms",
                               "-checkFirstLaunchStatus",
                               "-runFirstLaunch",
                               "-help",
                               "-usage",
                               "-license",
                               "-showComponent",
                               "-exportNotarizedApp",
                               "-create-xcframework",
                               "-find-executable",
                               "-importPlatform"};
    return words;
}

const WordSet& swiftCompilingCommands() {
    static const WordSet words{"build", "test", "run"};
    return words;
}

bool compiles(Tool tool, const std::vector<std::string>& args) {
    switch (tool) {
        case Tool::swift:
            // The emptiness test guards front(), which is undefined on an empty vector.
            return !args.empty() && swiftCompilingCommands().contains(args.front());
        case Tool::xcodebuild:
            return compilesXcodebuild(args);
    }
    return false;
}

std::vector<std::string> capFlag(std::vector<std::string> args, std::string_view flag, int64_t cap,
                                 bool addIfMissing, std::optional<std::string_view> longForm) {
    bool present = false;
    size_t i = 0;
    while (i < args.size()) {
        if (args[i] == flag || (longForm && args[i] == *longForm)) {
            present = true;
            // A flag that ends the list has no value to lower. It still counts as present, so no
            // second copy is added.
            if (i + 1 < args.size() && exceeds(args[i + 1], cap)) args[i + 1] = std::to_string(cap);
            i += 2;  // the value is never read as an option itself
            continue;
        }
        if (capAttached(args[i], flag, cap) || (longForm && capAttached(args[i], *longForm, cap))) {
            present = true;
        }
        ++i;
    }
    if (!present && addIfMissing) {
        // swift needs its subcommand first, and "swift run" hands trailing arguments to the
        // program it starts. So "run app x" with cap 4 becomes "run -j 4 app x".
        const bool afterSubcommand = flag == "-j" || flag == "--num-workers";
        const auto at = afterSubcommand && !args.empty() ? args.begin() + 1 : args.end();
        args.insert(at, {std::string(flag), std::to_string(cap)});
    }
    return args;
}

std::vector<std::string> rewrite(Tool tool, const std::vector<std::string>& args, int64_t jobs) {
    if (tool == Tool::swift) {
        auto result = capFlag(args, "-j", jobs, true, "--jobs");
        // swift test accepts "--num-workers" only together with "--parallel", so it is not added
        // otherwise.
        if (!args.empty() && args.front() == "test" && contains(args, "--parallel")) {
            result = capFlag(std::move(result), "--num-workers", jobs, true);
        }
        return result;
    }
    auto result = capFlag(args, "-jobs", jobs, true);
    if (!anyStartsWith(result, compileTasksSetting)) {
        result.push_back(std::string(compileTasksSetting) + std::to_string(jobs));
    }
    // The prefix matches either value, so a caller's own YES is kept. An archive gets no index
    // setting added.
    if (!anyStartsWith(result, indexStoreSetting) && !contains(args, "archive")) {
        result.emplace_back(indexStoreOff);
    }
    return result;
}

}  // namespace kettle::BuildGate
