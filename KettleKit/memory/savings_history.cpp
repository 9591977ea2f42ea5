#include "memory/savings_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "base/json_decode.h"
#include "base/json_file.h"
#include "base/regular_file.h"
#include "platform/unique_fd.h"
#include "settings/paths.h"

namespace kettle::SavingsHistory {

namespace {

/// A point takes some 60 bytes; a longer line is judged unreadable without being held whole, so
/// one line of any length costs no more memory than this.
constexpr size_t maxLineBytes = 4096;

std::optional<std::string> encodeLine(const HistoryPoint& point) {
    try {
        return JSONFile::encodeCompact(nlohmann::json(point)) + '\n';
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<HistoryPoint> decodeLine(std::string_view line) {
    if (line.empty()) return std::nullopt;
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    try {
        return json.get<HistoryPoint>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<uint64_t> sizeOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

platform::UniqueFd openForReading(const std::filesystem::path& file) {
    std::error_code ignored;
    return platform::UniqueFd(
        openRegularFile(file, O_RDONLY | O_CLOEXEC, FollowLinks::no, ignored));
}

/// Calls `visit` with each line of bytes [from, to) of `fd`, without its line feed (the last one
/// may have none), until `visit` answers false. Lines longer than maxLineBytes are passed over,
/// and so is the first one when `skipFirst` is set, whatever its length. False when a read
/// failed.
bool forEachLine(int fd, uint64_t from, uint64_t to, bool skipFirst,
                 const std::function<bool(std::string_view)>& visit) {
    std::string line;
    bool skip = skipFirst;
    char buffer[65536];
    uint64_t offset = from;
    while (offset < to) {
        const auto wanted = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, to - offset));
        const ssize_t n = platform::retryInterrupted(
            [&] { return ::pread(fd, buffer, wanted, static_cast<off_t>(offset)); });
        if (n < 0) return false;
        if (n == 0) break;
        offset += static_cast<uint64_t>(n);
        std::string_view chunk(buffer, static_cast<size_t>(n));
        for (;;) {
            const auto end = chunk.find('\n');
            const auto piece = chunk.substr(0, end);
            if (skip || line.size() + piece.size() > maxLineBytes) {
                skip = true;
                line.clear();
            } else {
                line += piece;
            }
            if (end == std::string_view::npos) break;
            chunk.remove_prefix(end + 1);
            if (!skip && !visit(line)) return true;
            skip = false;
            line.clear();
        }
    }
    if (!skip && !line.empty()) visit(line);
    return true;
}

/// Whether the file is empty or its last byte ends a line.
bool endsALine(int fd) {
    const auto size = sizeOf(fd);
    if (!size) return false;
    if (*size == 0) return true;
    char last = 0;
    return ::pread(fd, &last, 1, static_cast<off_t>(*size - 1)) == 1 && last == '\n';
}

/// Appends with one write, so a line is never torn by another writer; writes only a regular
/// file, never through a link. After a torn last line (an append cut short by a crash) the
/// point starts a line of its own, or it would be lost with that line.
void appendLine(const std::filesystem::path& file, const std::string& line) {
    std::error_code ignored;
    const platform::UniqueFd fd(
        openRegularFile(file, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, FollowLinks::no, ignored));
    if (!fd) return;
    const std::string bytes = endsALine(fd.get()) ? line : '\n' + line;
    const auto written = ::write(fd.get(), bytes.data(), bytes.size());
    static_cast<void>(written);
}

}  // namespace

std::filesystem::path url() {
    return Paths::supportDir() / "history.jsonl";
}

void append(const HistoryPoint& point, const std::filesystem::path& file) {
    const auto line = encodeLine(point);
    if (!line) return;
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    appendLine(file, *line);
}

std::vector<HistoryPoint> load(TimePoint since, const std::filesystem::path& file,
                               size_t maxBytes) {
    const auto fd = openForReading(file);
    if (!fd) return {};
    std::vector<HistoryPoint> points;
    if (const auto size = sizeOf(fd.get())) {
        // Of a longer history only the newest part: starting one byte early and skipping the
        // first line drops the line cut at the start, and only that one.
        const bool cut = *size > maxBytes;
        const uint64_t from = cut ? *size - maxBytes - 1 : 0;
        forEachLine(fd.get(), from, *size, cut, [&](std::string_view line) {
            const auto point = decodeLine(line);
            if (point && point->t >= since) points.push_back(*point);
            return true;
        });
    }
    return points;
}

void prune(TimePoint now, const std::filesystem::path& file, size_t maxBytes) {
    // A history that is missing, unreadable or no regular file is left as it is.
    auto fd = openForReading(file);
    if (!fd) return;
    const TimePoint from = now - retention;
    std::string kept;
    bool fits = true;
    const auto keep = [&](std::string_view line) {
        const auto point = decodeLine(line);
        if (!point || point->t < from) return true;
        const auto encoded = encodeLine(*point);
        if (!encoded) return true;
        fits = kept.size() + encoded->size() <= maxBytes;
        if (fits) kept += *encoded;
        return fits;
    };
    const auto size = sizeOf(fd.get());
    const bool readWhole = size && forEachLine(fd.get(), 0, *size, false, keep);
    fd.reset();
    // Only a prune that judged every line may drop any: points it could not read or could not
    // hold stay in the file.
    if (!readWhole || !fits) return;
    static_cast<void>(replaceFileAtomically(file, kept));
}

SavingsSummary summary(const std::vector<HistoryPoint>& points, std::chrono::seconds window,
                       TimePoint now) {
    const TimePoint from = now - window;
    SavingsSummary result;
    // Wide enough for any number of 64-bit points, so the mean of values read from the file is
    // exact however large they are.
    __extension__ typedef __int128 WideSum;
    WideSum sum = 0;
    for (const auto& point : points) {
        if (point.t < from || point.sims < 1) continue;
        sum += point.saved;
        result.peakBytes =
            result.activeMinutes == 0 ? point.saved : std::max(result.peakBytes, point.saved);
        ++result.activeMinutes;
    }
    if (result.activeMinutes == 0) return {};
    result.averageBytes = static_cast<int64_t>(sum / result.activeMinutes);
    result.gbHours = static_cast<double>(sum) / 1073741824.0 * 60.0 / 3600.0;
    return result;
}

}  // namespace kettle::SavingsHistory
