#include "audio/audio_route.h"

#include <cstdlib>

#include "audio/plist_file.h"

namespace kettle::AudioRoute {

namespace {

constexpr const char* kUseHostDefault = "useHostDefaultOutputDevice";
constexpr const char* kDeviceUID = "sim_output_device_uid";

/// What CoreSimulator reads when the simulator boots.
std::filesystem::path coreSimulatorFile(const std::filesystem::path& dataPath) {
    return dataPath / "var/run/com.apple.coresimulator.audio.plist";
}

/// What the running simulator writes about the device it uses.
std::filesystem::path simulatorSettingsFile(const std::filesystem::path& dataPath) {
    return dataPath / "var/run/simulatoraudio/audiosettings.plist";
}

std::optional<bool> boolValue(plist_t dictionary, const char* key) {
    plist_t node = plist_dict_get_item(dictionary, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_BOOLEAN) return std::nullopt;
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

std::optional<std::string> stringValue(plist_t dictionary, const char* key) {
    plist_t node = plist_dict_get_item(dictionary, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* text = nullptr;
    plist_get_string_val(node, &text);
    if (text == nullptr) return std::nullopt;
    std::string value(text);
    std::free(text);
    return value;
}

}  // namespace

bool isRouted(const std::filesystem::path& dataPath, std::string_view uid) {
    const auto settings = PlistFile::readDictionary(coreSimulatorFile(dataPath));
    return boolValue(settings.get(), kUseHostDefault) == false &&
           stringValue(settings.get(), kDeviceUID) == uid;
}

std::error_code route(const std::filesystem::path& dataPath, std::string_view uid) {
    const auto file = coreSimulatorFile(dataPath);
    auto settings = PlistFile::readDictionary(file);
    plist_dict_set_item(settings.get(), kDeviceUID, plist_new_string(std::string(uid).c_str()));
    plist_dict_set_item(settings.get(), kUseHostDefault, plist_new_bool(0));
    return PlistFile::writeXML(file, settings.get());
}

std::error_code restore(const std::filesystem::path& dataPath) {
    const auto file = coreSimulatorFile(dataPath);
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return {};
    auto settings = PlistFile::readDictionary(file);
    plist_dict_set_item(settings.get(), kUseHostDefault, plist_new_bool(1));
    return PlistFile::writeXML(file, settings.get());
}

std::optional<std::string> effectiveOutput(const std::filesystem::path& dataPath) {
    const auto settings = PlistFile::readDictionary(simulatorSettingsFile(dataPath));
    return stringValue(settings.get(), kDeviceUID);
}

}  // namespace kettle::AudioRoute
