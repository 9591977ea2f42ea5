/*
 * Lists the audio devices through CoreAudio property calls. The device list and the stream
 * configurations vary in length and are fetched as raw bytes by `read`, while UIDs and names
 * arrive as CFString objects that `text` turns into UTF-8. An unreadable device list gives no
 * result at all, but a property that fails leaves only its own field of the record empty.
 */
#include "platform/audio_system.h"

#include <CoreAudio/AudioHardware.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace kettle::platform {

namespace {

std::optional<std::vector<UInt8>> read(AudioObjectID object, AudioObjectPropertySelector selector,
                                       AudioObjectPropertyScope scope) {
    const AudioObjectPropertyAddress address{selector, scope, kAudioObjectPropertyElementMain};
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(object, &address, 0, nullptr, &size) != 0) {
        return std::nullopt;
    }
    std::vector<UInt8> bytes(size);
    // A size of 0 is a valid empty answer and needs no second call.
    if (size > 0 &&
        AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, bytes.data()) != 0) {
        return std::nullopt;
    }
    // The second call stores in `size` how many bytes it delivered, so a shorter answer than
    // announced is cut to its real length.
    bytes.resize(size);
    return bytes;
}

/// The channels of every buffer of the device's output stream configuration, an AudioBufferList
/// read as bytes: the list holds as many buffers as its count says, not the one it declares.
std::optional<uint32_t> outputChannels(AudioObjectID device) {
    const auto bytes =
        read(device, kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeOutput);
    if (!bytes || bytes->size() < sizeof(UInt32)) return std::nullopt;
    UInt32 count = 0;
    std::memcpy(&count, bytes->data(), sizeof count);
    uint32_t channels = 0;
    for (UInt32 i = 0; i < count; ++i) {
        // The offset includes the padding after the count. On a 64-bit system the buffers start at
        // byte 8 and take 16 bytes each, so the second one spans bytes 24 to 39.
        const size_t at = offsetof(AudioBufferList, mBuffers) + i * sizeof(AudioBuffer);
        // A count that promises more buffers than the bytes hold ends the loop; the channels added
        // so far still count.
        if (at + sizeof(AudioBuffer) > bytes->size()) break;
        AudioBuffer buffer{};
        std::memcpy(&buffer, bytes->data() + at, sizeof buffer);
        // Two stereo buffers give 4. A device without output buffers gives 0, which differs from
        // the empty result of a failed read.
        channels += buffer.mNumberChannels;
    }
    return channels;
}

std::optional<std::string> text(AudioObjectID device, AudioObjectPropertySelector selector) {
    const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    CFStringRef value = nullptr;
    UInt32 size = sizeof value;
    // On success the caller owns the returned string, so each path after this check has to reach
    // the CFRelease below.
    if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &value) != 0 ||
        value == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> result;
    if (CFGetTypeID(value) == CFStringGetTypeID()) {
        const CFIndex capacity =
            CFStringGetMaximumSizeForEncoding(CFStringGetLength(value), kCFStringEncodingUTF8) + 1;
        std::string buffer(static_cast<size_t>(capacity), '\0');
        if (CFStringGetCString(value, buffer.data(), capacity, kCFStringEncodingUTF8)) {
            // The buffer was sized for the longest possible encoding plus a zero byte, so the
            // unused tail is cut off.
            buffer.resize(std::char_traits<char>::length(buffer.c_str()));
            result = std::move(buffer);
        }
    }
    CFRelease(value);
    return result;
}

}  // namespace

std::optional<std::vector<AudioDeviceRecord>> audioDevices() {
    const auto list = read(kAudioObjectSystemObject, kAudioHardwarePropertyDevices,
                           kAudioObjectPropertyScopeGlobal);
    if (!list) return std::nullopt;
    std::vector<AudioDeviceRecord> devices;
    // The bytes are packed object IDs of 4 bytes: a list of 12 bytes gives devices at offsets 0, 4
    // and 8.
    for (size_t at = 0; at + sizeof(AudioObjectID) <= list->size(); at += sizeof(AudioObjectID)) {
        AudioObjectID device = 0;
        std::memcpy(&device, list->data() + at, sizeof device);
        devices.push_back({.outputChannels = outputChannels(device),
                           .uid = text(device, kAudioDevicePropertyDeviceUID),
                           .name = text(device, kAudioObjectPropertyName)});
    }
    return devices;
}

}  // namespace kettle::platform
