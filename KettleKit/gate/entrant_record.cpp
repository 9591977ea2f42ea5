#include "gate/entrant_record.h"

#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/decimal.h"
#include "base/json_decode.h"
#include "base/regular_file.h"
#include "gate/build_slots.h"
#include "platform/process_info.h"

namespace kettle::BuildGate {

namespace {

constexpr std::string_view waiterPrefix = "waiter-";

/// A record is a pid, a tool word, a folder and two times; a folder of the longest path a Mac
/// allows (1024 bytes) fits many times over.
constexpr size_t recordLimit = 16 * 1024;
constexpr size_t folderLimit = 4096;

/// Start times are whole clock ticks on Linux, measured from a boot time the kernel may shift by
/// a second between two readers; a reused pid starts far later than that.
constexpr int64_t startTolerance = 1'000'000;

/// Times from 1970 to about 2190, short of the nanosecond clock's end in 2262: whatever a record
/// says, differences of two of them and their conversion to any clock's unit cannot overflow.
bool plausibleTime(int64_t micros) {
    return micros >= 0 && micros <= 7'000'000'000'000'000;
}

std::string workingFolder() {
    std::string buffer(folderLimit, '\0');
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

}  // namespace

std::filesystem::path holderFile(int64_t index) {
    return stateDir() / ("holder-" + std::to_string(index));
}

std::filesystem::path waiterFile(int32_t pid) {
    return stateDir() / (std::string(waiterPrefix) + std::to_string(pid));
}

std::optional<int32_t> waiterPid(std::string_view name) {
    if (!name.starts_with(waiterPrefix)) return std::nullopt;
    const auto digits = name.substr(waiterPrefix.size());
    const auto pid = parseDecimalInteger32(digits);
    if (!pid || *pid <= 0 || std::to_string(*pid) != digits) return std::nullopt;
    return pid;
}

int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<int64_t> processStartMicros(int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto process = platform::readProcess(pid);
    if (!process || process->startSeconds == 0) return std::nullopt;
    return static_cast<int64_t>(process->startSeconds) * 1'000'000 +
           static_cast<int64_t>(process->startMicroseconds);
}

EntrantRecord ownRecord(Tool tool, int64_t sinceMicros) {
    EntrantRecord record;
    record.pid = static_cast<int32_t>(::getpid());
    record.tool = tool;
    record.folder = workingFolder();
    record.processStartMicros = processStartMicros(record.pid).value_or(0);
    record.sinceMicros = sinceMicros;
    return record;
}

std::string encode(const EntrantRecord& record) {
    const nlohmann::json object = {{"pid", record.pid},
                                   {"tool", toolName(record.tool)},
                                   {"folder", record.folder},
                                   {"processStart", record.processStartMicros},
                                   {"since", record.sinceMicros}};
    // A folder name need not be UTF-8; its bytes are kept readable rather than refused.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<EntrantRecord> decodeEntrant(std::string_view text) {
    const auto object = nlohmann::json::parse(text, nullptr, false);
    if (object.is_discarded()) return std::nullopt;
    try {
        EntrantRecord record;
        record.pid = JSONDecode::integer<int32_t>(JSONDecode::required(object, "pid"));
        const auto tool = toolNamed(JSONDecode::text(JSONDecode::required(object, "tool")));
        record.folder = JSONDecode::text(JSONDecode::required(object, "folder"));
        record.processStartMicros =
            JSONDecode::wholeNumber(JSONDecode::required(object, "processStart"));
        record.sinceMicros = JSONDecode::wholeNumber(JSONDecode::required(object, "since"));
        if (!tool || record.pid <= 0 || record.folder.size() > folderLimit ||
            !plausibleTime(record.processStartMicros) || !plausibleTime(record.sinceMicros)) {
            return std::nullopt;
        }
        record.tool = *tool;
        return record;
    } catch (const JSONDecode::Failure&) {
        return std::nullopt;
    }
}

std::error_code writeRecord(const std::filesystem::path& file, const EntrantRecord& record) {
    return replaceFileAtomically(file, encode(record), 0644);
}

std::optional<EntrantRecord> readLiveRecord(const std::filesystem::path& file) {
    const auto text = readRegularFile(file, FollowLinks::no, recordLimit);
    if (!text) return std::nullopt;
    auto record = decodeEntrant(*text);
    if (!record || !writerRuns(*record)) return std::nullopt;
    return record;
}

bool writerRuns(const EntrantRecord& record) {
    const auto started = processStartMicros(record.pid);
    if (!started || record.processStartMicros == 0) return false;
    const int64_t gap = *started - record.processStartMicros;
    return gap >= -startTolerance && gap <= startTolerance;
}

}  // namespace kettle::BuildGate
