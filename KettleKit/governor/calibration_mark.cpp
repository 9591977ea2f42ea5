/*
 * Keeps the calibration mark as a small JSON object with a UDID and an expiry time. Saving writes
 * whatever the struct holds, while loading checks size, syntax, fields and expiry in turn and
 * returns nothing at the first that fails, so a caller cannot tell a missing mark from a bad one.
 */
#include "governor/calibration_mark.h"

#include <nlohmann/json.hpp>

#include "base/json_decode.h"
#include "base/json_file.h"
#include "base/regular_file.h"
#include "settings/paths.h"

namespace kettle {

std::filesystem::path CalibrationMark::url() {
    return in(Paths::supportDir());
}

std::filesystem::path CalibrationMark::in(const std::filesystem::path& supportDir) {
    return supportDir / fileName;
}

std::optional<CalibrationMark> CalibrationMark::load(const std::filesystem::path& file,
                                                     TimePoint now) {
    const auto bytes = readRegularFile(file, FollowLinks::no, maxBytes);
    if (!bytes) return std::nullopt;
    // With exceptions turned off, a syntax error comes back as a discarded value.
    const auto json = nlohmann::json::parse(*bytes, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    CalibrationMark mark;
    try {
        mark.udid = JSONDecode::text(JSONDecode::required(json, "udid"));
        mark.until = JSONDecode::date(JSONDecode::required(json, "until"));
    } catch (const JSONDecode::Failure&) {
        return std::nullopt;
    }
    // With a 20 minute lease and 1 minute of slack, a mark read at 12:00 counts when it ends after
    // 12:00 and no later than 12:21.
    if (mark.udid.empty() || mark.until <= now || mark.until > now + lease + clockSlack) {
        return std::nullopt;
    }
    return mark;
}

std::error_code CalibrationMark::save(const std::filesystem::path& file) const {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return error;
    return JSONFile::write(nlohmann::json{{"udid", udid}, {"until", iso8601(until)}}, file);
}

void CalibrationMark::remove(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

}  // namespace kettle
