#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace kettle::platform {

/// The fields of one /proc/<pid>/stat line that a process snapshot uses, in the kernel's units.
/// `name` points into the parsed text.
struct ProcStat {
    std::string_view name;  ///< the command name, without its parentheses
    int32_t ppid = 0;
    uint64_t userTicks = 0;    ///< clock ticks (1/CLK_TCK s)
    uint64_t systemTicks = 0;  ///< clock ticks
    uint64_t startTicks = 0;   ///< clock ticks after boot
};

/// Reads a /proc/<pid>/stat line. Nothing when it is cut short before the start-time field or a
/// field used is not a number that fits. The name may hold blanks and parentheses: it ends at
/// the last ")".
std::optional<ProcStat> parseProcStat(std::string_view text);

/// The resident pages that are neither file-backed nor shared (the kernel's anonymous resident
/// pages) from a /proc/<pid>/statm line; nothing when its first three fields are not numbers.
std::optional<uint64_t> parseStatmPrivatePages(std::string_view text);

}  // namespace kettle::platform
