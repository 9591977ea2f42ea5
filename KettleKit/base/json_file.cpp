#include "base/json_file.h"

#include "base/atomic_file.h"
#include "base/regular_file.h"

namespace kettle::JSONFile {

namespace {

/// nlohmann never escapes "/", and outside strings JSON text has no "/", so escaping every
/// slash of the encoded text escapes exactly the slashes inside strings.
std::string escapeSlashes(std::string text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace

std::string encode(const nlohmann::json& value) {
    return escapeSlashes(value.dump(2));
}

std::string encodeCompact(const nlohmann::json& value) {
    return escapeSlashes(value.dump());
}

std::error_code write(const nlohmann::json& value, const std::filesystem::path& file) {
    std::string text;
    try {
        text = encode(value);
    } catch (const nlohmann::json::exception&) {
        return std::make_error_code(std::errc::illegal_byte_sequence);
    }
    return replaceFileAtomically(file, text);
}

std::optional<nlohmann::json> read(const std::filesystem::path& file) {
    auto bytes = readRegularFile(file);
    if (!bytes) return std::nullopt;
    auto value = nlohmann::json::parse(*bytes, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace kettle::JSONFile
