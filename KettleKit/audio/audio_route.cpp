/*
 * Reads and changes the two keys that choose a simulator's output device, in property lists below
 * its data folder. route and restore each read the whole dictionary, change their keys and write
 * it back, so other keys in it survive. isRouted checks that same file, while effectiveOutput
 * reads the one the running simulator writes.
 */
#include "audio/audio_route.h"

#include "audio/plist_file.h"

namespace kettle::AudioRoute {

namespace {

constexpr const char* kUseHostDefault = "useHostDefaultOutputDevice";
constexpr const char* kDeviceUID = "sim_output_device_uid";

/// What CoreSimulator reads when the simulator boots, below its data folder.
constexpr const char* kCoreSimulatorFile = "var/run/com.apple.coresimulator.audio.plist";

/// What the running simulator writes about the device it uses, below its data folder.
constexpr const char* kSimulatorSettingsFile = "var/run/simulatoraudio/audiosettings.plist";

// Nothing for a missing key or a node of another type, so an absent flag can be told from a false
// one.
std::optional<bool> boolValue(plist_t dictionary, const char* key) {
    plist_t node = plist_dict_get_item(dictionary, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_BOOLEAN) return std::nullopt;
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

std::optional<std::string> stringValue(plist_t dictionary, const char* key) {
    return PropertyList::text(plist_dict_get_item(dictionary, key));
}

}  // namespace

// An absent flag or UID compares unequal here, so a missing or unreadable file counts as not
// routed.
bool isRouted(const std::filesystem::path& dataPath, std::string_view uid) {
    const auto settings = PlistFile::readDictionary(dataPath, kCoreSimulatorFile);
    return boolValue(settings.get(), kUseHostDefault) == false &&
           stringValue(settings.get(), kDeviceUID) == uid;
}

std::error_code route(const std::filesystem::path& dataPath, std::string_view uid) {
    auto settings = PlistFile::readDictionary(dataPath, kCoreSimulatorFile);
    // The dictionary takes ownership of the new node and replaces any earlier value.
    plist_dict_set_item(settings.get(), kDeviceUID, plist_new_string(std::string(uid).c_str()));
    plist_dict_set_item(settings.get(), kUseHostDefault, plist_new_bool(0));
    return PlistFile::writeXML(dataPath, kCoreSimulatorFile, settings.get());
}

std::error_code restore(const std::filesystem::path& dataPath) {
    // readDictionary gives an empty dictionary for a missing file, so without this check the write
    // would create one.
    if (!PlistFile::exists(dataPath, kCoreSimulatorFile)) return {};
    auto settings = PlistFile::readDictionary(dataPath, kCoreSimulatorFile);
    // The device UID stays in the file; the flag alone makes isRouted false.
    plist_dict_set_item(settings.get(), kUseHostDefault, plist_new_bool(1));
    return PlistFile::writeXML(dataPath, kCoreSimulatorFile, settings.get());
}

std::optional<std::string> effectiveOutput(const std::filesystem::path& dataPath) {
    const auto settings = PlistFile::readDictionary(dataPath, kSimulatorSettingsFile);
    return stringValue(settings.get(), kDeviceUID);
}

}  // namespace kettle::AudioRoute
