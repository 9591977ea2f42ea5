/*
 * Keeps a set of udids as a JSON array, which save writes in sorted order and load reads back with
 * duplicates merged.
 */
#include "audio/audio_routed_record.h"

#include <nlohmann/json.hpp>

#include "base/json_file.h"
#include "base/paths.h"

namespace kettle::AudioRoutedRecord {

std::set<std::string> load(const std::filesystem::path& file) {
    const auto json = JSONFile::read(file);
    if (!json || !json->is_array()) return {};
    std::set<std::string> udids;
    for (const auto& element : *json) {
        // One element of another type discards the whole set: ["A", 3] loads as empty, not as "A"
        // alone.
        if (!element.is_string()) return {};
        udids.insert(element.get<std::string>());
    }
    return udids;
}

std::error_code save(const std::set<std::string>& udids, const std::filesystem::path& file) {
    return JSONFile::write(nlohmann::json(udids), file);
}

std::filesystem::path defaultFile() {
    return Paths::supportDir() / "audio-routed.json";
}

}  // namespace kettle::AudioRoutedRecord
