/*
 * Loads one audio plug-in bundle into the calling process and turns what its driver publishes into
 * JSON records. The Info.plist leads to factory names and an executable; the loaded library's
 * factory yields a driver interface, which is initialized with a host table that stores nothing.
 * After that, devices and their streams are read through the driver's property calls. A problem
 * before the device list ends the load with an exception, while an unreadable property of a device
 * only leaves its key out.
 */
#include "plugin_host.h"

#include <dlfcn.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "compat/audio_server_plugin.h"
#include "plist_json.h"

namespace standin {

namespace {

using Factory = void* (*)(CFAllocatorRef, CFUUIDRef);

// The text reaches the user: the loader process sends it through its pipe and the parent prints it
// beside the bundle name. Being noreturn, it lets callers use a checked value right after the
// test.
[[noreturn]] void fail(const std::string& reason) {
    throw std::runtime_error(reason);
}

/// Whether a UUID text names `uuid` (CoreFoundation reads either letter case).
bool sameUUID(const std::string& text, CFUUIDRef uuid) {
    CFStringRef string = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
    if (string == nullptr) return false;
    // Text that is no UUID gives null here, so a stray key in the plist tables is simply no match.
    CFUUIDRef parsed = CFUUIDCreateFromString(nullptr, string);
    CFRelease(string);
    if (parsed == nullptr) return false;
    // CFEqual compares the UUID values; two references to equal UUIDs need not be the same
    // pointer.
    const bool same = CFEqual(parsed, uuid);
    CFRelease(parsed);
    return same;
}

/// The factory function names registered for the audio server plug-in type, in order.
std::vector<std::string> factoryNames(const nlohmann::json& info) {
    const auto types = info.find("CFPlugInTypes");
    const auto factories = info.find("CFPlugInFactories");
    if (types == info.end() || !types->is_object() || factories == info.end() ||
        !factories->is_object()) {
        fail("no CFPlugInTypes or CFPlugInFactories table");
    }
    std::vector<std::string> names;
    // Follows type UUID to factory UUIDs to function names. If the type lists [A, B] and the
    // factories table maps A to "MakeA" and B to "MakeB", the result is {"MakeA", "MakeB"}. The
    // keys are scanned with sameUUID instead of looked up, because the same UUID may be spelled in
    // another letter case in each table.
    for (const auto& [type, factoryIDs] : types->items()) {
        if (!sameUUID(type, kAudioServerPlugInTypeUUID) || !factoryIDs.is_array()) continue;
        for (const auto& factoryID : factoryIDs) {
            if (!factoryID.is_string()) continue;
            CFStringRef text = CFStringCreateWithCString(
                nullptr, factoryID.get<std::string>().c_str(), kCFStringEncodingUTF8);
            CFUUIDRef id = text != nullptr ? CFUUIDCreateFromString(nullptr, text) : nullptr;
            if (text != nullptr) CFRelease(text);
            // An ID that is not a UUID is skipped, so the other factories still get their chance;
            // only an empty result fails.
            if (id == nullptr) continue;
            for (const auto& [factory, name] : factories->items()) {
                if (sameUUID(factory, id) && name.is_string()) names.push_back(name);
            }
            CFRelease(id);
        }
    }
    if (names.empty()) fail("no factory for the audio server plug-in type");
    return names;
}

std::filesystem::path executableOf(const std::filesystem::path& bundle,
                                   const nlohmann::json& info) {
    const auto name = info.find("CFBundleExecutable");
    if (name == info.end() || !name->is_string()) fail("no CFBundleExecutable");
    const std::string file = *name;
    // The name must be a single path component, which keeps the result directly inside
    // Contents/MacOS.
    if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos) {
        fail("CFBundleExecutable is not a file name");
    }
    return bundle / "Contents/MacOS" / file;
}

// The host side of the plug-in interface: nothing is stored, nothing changes.
OSStatus propertiesChanged(AudioServerPlugInHostRef, AudioObjectID, UInt32,
                           const AudioObjectPropertyAddress*) {
    return 0;
}
// Reports success with a null value, so to the plug-in nothing has been stored under the key.
OSStatus copyFromStorage(AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef* out) {
    if (out != nullptr) *out = nullptr;
    return 0;
}
OSStatus writeToStorage(AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef) {
    return 0;
}
OSStatus deleteFromStorage(AudioServerPlugInHostRef, CFStringRef) {
    return 0;
}
// Refused, because this host never calls the driver back to carry out a configuration change.
OSStatus requestConfigurationChange(AudioServerPlugInHostRef, AudioObjectID, UInt64, void*) {
    return kAudioHardwareUnsupportedOperationError;
}
// Has static storage because the driver receives its address in Initialize and may call through it
// for as long as the library is loaded.
const AudioServerPlugInHostInterface kHost{propertiesChanged, copyFromStorage, writeToStorage,
                                           deleteFromStorage, requestConfigurationChange};

/// Reads properties through the driver's table.
class Driver {
  public:
    explicit Driver(AudioServerPlugInDriverRef driver) : driver_(driver) {}

    // Asks in three steps: whether the property exists, how large it is, then its bytes. A failure
    // at any step, or a size above 65536 bytes, gives nothing. The driver may fill less than it
    // announced, and the result is cut to that length.
    std::optional<std::vector<UInt8>> read(AudioObjectID object,
                                           AudioObjectPropertySelector selector,
                                           AudioObjectPropertyScope scope) const {
        const AudioObjectPropertyAddress address{selector, scope, kAudioObjectPropertyElementMain};
        if (!(*driver_)->HasProperty(driver_, object, 0, &address)) return std::nullopt;
        UInt32 size = 0;
        if ((*driver_)->GetPropertyDataSize(driver_, object, 0, &address, 0, nullptr, &size) != 0 ||
            size > (1u << 16)) {
            return std::nullopt;
        }
        std::vector<UInt8> bytes(size);
        UInt32 filled = 0;
        if ((*driver_)->GetPropertyData(driver_, object, 0, &address, 0, nullptr, size, &filled,
                                        bytes.data()) != 0 ||
            filled > size) {
            return std::nullopt;
        }
        bytes.resize(filled);
        return bytes;
    }

    // An unreadable property and an empty list both come back empty; callers that must tell them
    // apart call read first. Trailing bytes that make no whole ID are dropped: 10 bytes hold two
    // 4-byte IDs.
    std::vector<AudioObjectID> objects(AudioObjectID object, AudioObjectPropertySelector selector,
                                       AudioObjectPropertyScope scope) const {
        std::vector<AudioObjectID> ids;
        if (const auto bytes = read(object, selector, scope)) {
            ids.resize(bytes->size() / sizeof(AudioObjectID));
            std::memcpy(ids.data(), bytes->data(), ids.size() * sizeof(AudioObjectID));
        }
        return ids;
    }

    std::optional<UInt32> number(AudioObjectID object, AudioObjectPropertySelector selector) const {
        const auto bytes = read(object, selector, kAudioObjectPropertyScopeGlobal);
        // The size has to match exactly, so a property of another type is not mistaken for a
        // number.
        if (!bytes || bytes->size() != sizeof(UInt32)) return std::nullopt;
        UInt32 value = 0;
        std::memcpy(&value, bytes->data(), sizeof value);
        return value;
    }

    std::optional<std::string> text(AudioObjectID object,
                                    AudioObjectPropertySelector selector) const {
        const auto bytes = read(object, selector, kAudioObjectPropertyScopeGlobal);
        if (!bytes || bytes->size() != sizeof(CFStringRef)) return std::nullopt;
        // The property's bytes are the string reference itself, not characters. The caller owns
        // that reference, hence the release below on every path that got one.
        CFStringRef string = nullptr;
        std::memcpy(&string, bytes->data(), sizeof string);
        if (string == nullptr) return std::nullopt;
        std::optional<std::string> value;
        // The plug-in may have handed over another kind of object, on which the CFString calls
        // must not be used.
        if (CFGetTypeID(string) == CFStringGetTypeID()) {
            // The size is an upper bound for the UTF-8 text, plus one byte for the terminator; the
            // buffer is cut to the real length after the conversion.
            const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(string),
                                                                   kCFStringEncodingUTF8) +
                                 1;
            std::string buffer(static_cast<size_t>(size), '\0');
            if (CFStringGetCString(string, buffer.data(), size, kCFStringEncodingUTF8)) {
                buffer.resize(std::char_traits<char>::length(buffer.c_str()));
                value = std::move(buffer);
            }
        }
        CFRelease(string);
        return value;
    }

    /// What the HAL's stream configuration adds up: the channels of the device's streams in
    /// one direction (0 output, 1 input); nothing when the stream list cannot be read.
    std::optional<UInt32> channels(AudioObjectID device, AudioObjectPropertyScope scope,
                                   UInt32 direction) const {
        // Separates an unreadable stream list, which gives nothing, from an empty one, which gives
        // 0. The objects call below could not tell the two apart.
        if (!read(device, kAudioDevicePropertyStreams, scope)) return std::nullopt;
        UInt32 total = 0;
        for (const AudioObjectID stream : objects(device, kAudioDevicePropertyStreams, scope)) {
            // A stream that does not state its direction counts as matching, since the list was
            // already asked for in the wanted scope.
            if (number(stream, kAudioStreamPropertyDirection).value_or(direction) != direction) {
                continue;
            }
            const auto format =
                read(stream, kAudioStreamPropertyVirtualFormat, kAudioObjectPropertyScopeGlobal);
            if (!format || format->size() != sizeof(AudioStreamBasicDescription)) continue;
            AudioStreamBasicDescription description{};
            std::memcpy(&description, format->data(), sizeof description);
            // Two output streams with 2 and 6 channels add up to 8; a stream whose format cannot
            // be read adds nothing.
            total += description.mChannelsPerFrame;
        }
        return total;
    }

  private:
    AudioServerPlugInDriverRef driver_;
};

/// Calls the factory and takes the driver interface from it.
AudioServerPlugInDriverRef openDriver(void* library, const std::vector<std::string>& names) {
    // Only a factory that returns null passes the turn to the next name. A missing function or a
    // failed QueryInterface ends the load at once, even if more names follow.
    for (const auto& name : names) {
        const auto factory = reinterpret_cast<Factory>(dlsym(library, name.c_str()));
        if (factory == nullptr) fail("no function " + name);
        void* made = factory(kCFAllocatorDefault, kAudioServerPlugInTypeUUID);
        if (made == nullptr) continue;
        auto unknown = static_cast<AudioServerPlugInDriverInterface**>(made);
        if (*unknown == nullptr || (*unknown)->QueryInterface == nullptr)
            fail(name + " made no interface");
        void* driver = nullptr;
        // The factory's object is only known to answer QueryInterface; the table with the property
        // calls has to be asked for by its own UUID.
        const HRESULT result = (*unknown)->QueryInterface(
            unknown, CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID), &driver);
        if (result != S_OK || driver == nullptr) fail("no driver interface");
        return static_cast<AudioServerPlugInDriverRef>(driver);
    }
    fail("the factory made nothing for the audio server plug-in type");
}

}  // namespace

nlohmann::json loadPlugInDevices(const std::filesystem::path& bundle) {
    const auto info = readPlist(bundle / "Contents/Info.plist");
    if (!info || !info->is_object()) fail("no readable Contents/Info.plist");
    const auto names = factoryNames(*info);
    const auto executable = executableOf(bundle, *info);
    // The plist is checked first because dlopen already runs code of the plug-in. RTLD_NOW makes
    // unresolved symbols fail here instead of in the middle of a later call. The library stays
    // loaded, as the driver's table and functions live in it.
    void* library = dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) fail(std::string("cannot load: ") + dlerror());

    const AudioServerPlugInDriverRef driverRef = openDriver(library, names);
    const auto& table = **driverRef;
    // Driver calls these entries without testing them, so they are checked once here.
    if (table.Initialize == nullptr || table.HasProperty == nullptr ||
        table.GetPropertyDataSize == nullptr || table.GetPropertyData == nullptr) {
        fail("the driver interface lacks entries");
    }
    // Has to precede the property reads: a driver may set up its devices only here.
    if (const OSStatus status = table.Initialize(driverRef, &kHost); status != 0) {
        fail("Initialize failed with " + std::to_string(status));
    }

    const Driver driver(driverRef);
    auto devices = nlohmann::json::array();
    for (const AudioObjectID device :
         driver.objects(kAudioObjectPlugInObject, kAudioPlugInPropertyDeviceList,
                        kAudioObjectPropertyScopeGlobal)) {
        // Hidden devices stay out of the device list; only their UID finds them.
        if (driver.number(device, kAudioDevicePropertyIsHidden).value_or(0) != 0) continue;
        // Each key is set only when its value was read, so a missing "inputChannels" means unknown
        // while 0 means no input channels.
        nlohmann::json record = nlohmann::json::object();
        if (auto uid = driver.text(device, kAudioDevicePropertyDeviceUID)) record["uid"] = *uid;
        if (auto name = driver.text(device, kAudioObjectPropertyName)) record["name"] = *name;
        if (auto output = driver.channels(device, kAudioObjectPropertyScopeOutput, 0)) {
            record["outputChannels"] = *output;
        }
        if (auto input = driver.channels(device, kAudioObjectPropertyScopeInput, 1)) {
            record["inputChannels"] = *input;
        }
        devices.push_back(record);
    }
    return devices;
}

}  // namespace standin
