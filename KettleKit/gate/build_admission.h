#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "gate/build_limits.h"
#include "gate/build_tool.h"

namespace kettle::BuildGate {

/// Exit code of a build that found no slot before its deadline.
inline constexpr int32_t exitNoSlot = 75;
/// Exit code of a build that cannot be gated at all: no slot file can be created or used.
inline constexpr int32_t exitUnusableGate = 1;
/// Exit code of a build tool that could not be started.
inline constexpr int32_t exitCannotStart = 127;

/// Admits one invocation of `tool` and replaces this process with the real tool. A compiling
/// build first takes a free slot (waiting, with one "queued" line, up to `limits.waitSeconds`),
/// lowers its priority and has its arguments capped; the slot's lock stays with the build and
/// its children. Returns only when the process was not replaced: `exitNoSlot`,
/// `exitUnusableGate` (with a message naming the file or folder) or `exitCannotStart`.
int32_t run(Tool tool, const std::vector<std::string>& args, const Limits& limits);

/// Whether the user switched the gate off for this process: KETTLE_GATE_OFF or MARSHAL_OFF is
/// exactly "1". Every build then runs as it would without Kettle.
bool gateSwitchedOff();

/// Replaces this process with `path`, argument 0 being `path` itself, the environment inherited.
/// Returns `exitCannotStart` when that fails.
int32_t exec(const std::string& path, const std::vector<std::string>& args);

/// The line a slot file holds while taken: pid, tool and the first six arguments as given.
std::string holderLine(int32_t pid, Tool tool, const std::vector<std::string>& args);

/// The one line a build prints when every slot is taken.
std::string queuedMessage(int64_t slots);

/// The line a build prints when the slot folder cannot be created.
std::string unusableFolderMessage(const std::filesystem::path& folder,
                                  const std::error_code& error);

/// The line a build prints when it gives up waiting.
std::string timeoutMessage(double waitSeconds);

}  // namespace kettle::BuildGate
