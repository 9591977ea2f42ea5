#include "audio/audio_routed_record.h"

#include "base/json_file.h"
#include "settings/paths.h"

namespace kettle::AudioRoutedRecord {

std::set<std::string> load(const std::filesystem::path& file) {
    std::set<std::string> udids;
    const auto value = JSONFile::read(file);
    if (!value || !value->is_array()) return udids;
    for (const auto& entry : *value) {
        if (entry.is_string()) udids.insert(entry.get<std::string>());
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
