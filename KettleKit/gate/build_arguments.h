#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "gate/build_tool.h"

namespace kettle::BuildGate {

using WordSet = std::unordered_set<std::string_view>;

/// xcodebuild actions that compile.
const WordSet& compilingActions();
/// The compiling actions plus "clean", "test-without-building" and "docbuild".
const WordSet& knownActions();
/// xcodebuild options that only inform or do work other than compiling.
const WordSet& infoFlags();
/// swift subcommands that compile.
const WordSet& swiftCompilingCommands();

/// Whether an invocation compiles anything, judged from its arguments alone; only such builds
/// take a slot.
bool compiles(Tool tool, const std::vector<std::string>& args);

/// Lowers the value of the option `flag` (or its `longForm`), given as "flag N" or "flag=N", to
/// `cap` wherever it is larger; values that are not numbers stay as written. When the option is
/// absent and `addIfMissing` is set, adds "flag cap": after the subcommand for "-j" and
/// "--num-workers", at the end otherwise.
std::vector<std::string> capFlag(std::vector<std::string> args, std::string_view flag, int64_t cap,
                                 bool addIfMissing,
                                 std::optional<std::string_view> longForm = std::nullopt);

/// The arguments of an admitted build, capped to `jobs` compile tasks.
std::vector<std::string> rewrite(Tool tool, const std::vector<std::string>& args, int64_t jobs);

}  // namespace kettle::BuildGate
