#include "memory/savings_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "base/json_decode.h"
#include "base/json_file.h"
#include "base/regular_file.h"
#include "settings/paths.h"

namespace kettle::SavingsHistory {

namespace {

std::optional<std::string> encodeLine(const HistoryPoint& point) {
    try {
        return JSONFile::encodeCompact(nlohmann::json(point)) + '\n';
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<HistoryPoint> decodeLine(std::string_view line) {
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    try {
        return json.get<HistoryPoint>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/// Appends with one write, so a line is never torn by another writer; writes only a regular
/// file, never through a link.
void appendLine(const std::filesystem::path& file, const std::string& line) {
    std::error_code ignored;
    const int fd =
        openRegularFile(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, FollowLinks::no, ignored);
    if (fd < 0) return;
    const auto written = ::write(fd, line.data(), line.size());
    static_cast<void>(written);
    ::close(fd);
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

std::vector<HistoryPoint> load(TimePoint since, const std::filesystem::path& file) {
    const auto text = readRegularFile(file);
    if (!text) return {};
    std::vector<HistoryPoint> points;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.empty()) continue;
        const auto point = decodeLine(line);
        if (point && point->t >= since) points.push_back(*point);
    }
    return points;
}

void prune(TimePoint now, const std::filesystem::path& file) {
    std::string text;
    for (const auto& point : load(now - retention, file)) {
        if (const auto line = encodeLine(point)) text += *line;
    }
    static_cast<void>(replaceFileAtomically(file, text));
}

SavingsSummary summary(const std::vector<HistoryPoint>& points, std::chrono::seconds window,
                       TimePoint now) {
    const TimePoint from = now - window;
    SavingsSummary result;
    int64_t sum = 0;
    for (const auto& point : points) {
        if (point.t < from || point.sims < 1) continue;
        sum += point.saved;
        result.peakBytes =
            result.activeMinutes == 0 ? point.saved : std::max(result.peakBytes, point.saved);
        ++result.activeMinutes;
    }
    if (result.activeMinutes == 0) return {};
    result.averageBytes = sum / result.activeMinutes;
    result.gbHours = static_cast<double>(sum) / 1073741824.0 * 60.0 / 3600.0;
    return result;
}

}  // namespace kettle::SavingsHistory
