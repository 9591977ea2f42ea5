#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "gate/build_tool.h"

namespace kettle::BuildGate {

/// Who a gated build is, as it records itself in the slot folder so that the builds behind it
/// can name it: beside the slot it holds ("holder-N" for slot N) or, while it waits, under its
/// own pid ("waiter-PID"). The slot files keep their one line; these records add what that line
/// lacks. A record counts only while the process that wrote it still runs: its pid must exist
/// and have the start time written here, so a pid the system has handed to another process
/// never counts.
struct EntrantRecord {
    int32_t pid = 0;
    Tool tool = Tool::xcodebuild;
    std::string folder;              ///< its working folder
    int64_t processStartMicros = 0;  ///< when the kernel started the process, µs since 1970
    int64_t sinceMicros = 0;  ///< when it entered the gate (waiting) or took its slot (holding)

    bool operator==(const EntrantRecord&) const = default;
};

/// The record beside slot `index`.
std::filesystem::path holderFile(int64_t index);

/// The record of the waiting process `pid`.
std::filesystem::path waiterFile(int32_t pid);

/// "waiter-" followed by the decimal pid: the pid; nothing for any other name.
std::optional<int32_t> waiterPid(std::string_view name);

/// Now, in µs since 1970.
int64_t nowMicros();

/// When the kernel started process `pid`, in µs since 1970; nothing when it is gone or unknown.
std::optional<int64_t> processStartMicros(int32_t pid);

/// This process, entering the gate as `tool` at `sinceMicros`.
EntrantRecord ownRecord(Tool tool, int64_t sinceMicros);

std::string encode(const EntrantRecord& record);

/// Nothing for text that is not a whole record, or whose folder is longer than any path. The file
/// it comes from is read only up to a bound (`readLiveRecord`).
std::optional<EntrantRecord> decodeEntrant(std::string_view text);

/// Replaces `file` with the record at once, so that a reader sees a whole record or none.
std::error_code writeRecord(const std::filesystem::path& file, const EntrantRecord& record);

/// The record in `file` when its writer still runs; nothing for a missing, garbled or stale one.
std::optional<EntrantRecord> readLiveRecord(const std::filesystem::path& file);

/// Whether the process that wrote `record` still runs: the pid exists and was started when the
/// record says (within a second, the precision start times keep across processes).
bool writerRuns(const EntrantRecord& record);

}  // namespace kettle::BuildGate
