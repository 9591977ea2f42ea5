#include "platform/audio_system.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstring>
#include <string>

// The two CoreAudio HAL client calls, declared here from Apple's documentation of them.
extern "C" {
struct KettleAudioPropertyAddress {
    UInt32 mSelector;
    UInt32 mScope;
    UInt32 mElement;
};
OSStatus AudioObjectGetPropertyDataSize(UInt32 object, const KettleAudioPropertyAddress* address,
                                        UInt32 qualifierSize, const void* qualifier,
                                        UInt32* outDataSize);
OSStatus AudioObjectGetPropertyData(UInt32 object, const KettleAudioPropertyAddress* address,
                                    UInt32 qualifierSize, const void* qualifier, UInt32* ioDataSize,
                                    void* outData);
}

namespace kettle::platform {

namespace {

constexpr UInt32 fourCC(const char (&code)[5]) {
    return (UInt32(UInt8(code[0])) << 24) | (UInt32(UInt8(code[1])) << 16) |
           (UInt32(UInt8(code[2])) << 8) | UInt32(UInt8(code[3]));
}

constexpr UInt32 kSystemObject = 1;
constexpr UInt32 kScopeGlobal = fourCC("glob");
constexpr UInt32 kScopeOutput = fourCC("outp");
constexpr UInt32 kDevices = fourCC("dev#");
constexpr UInt32 kStreamConfiguration = fourCC("slay");
constexpr UInt32 kDeviceUID = fourCC("uid ");
constexpr UInt32 kName = fourCC("lnam");

/// The layout of an AudioBufferList: a count, then 16-byte buffers from offset 8.
struct BufferHeader {
    UInt32 numberChannels;
    UInt32 dataByteSize;
    void* data;
};
constexpr size_t kBuffersOffset = 8;

std::optional<std::vector<UInt8>> read(UInt32 object, UInt32 selector, UInt32 scope) {
    const KettleAudioPropertyAddress address{selector, scope, 0};
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(object, &address, 0, nullptr, &size) != 0) {
        return std::nullopt;
    }
    std::vector<UInt8> bytes(size);
    if (size > 0 &&
        AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, bytes.data()) != 0) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

std::optional<uint32_t> outputChannels(UInt32 device) {
    const auto bytes = read(device, kStreamConfiguration, kScopeOutput);
    if (!bytes || bytes->size() < sizeof(UInt32)) return std::nullopt;
    UInt32 count = 0;
    std::memcpy(&count, bytes->data(), sizeof count);
    uint32_t channels = 0;
    for (UInt32 i = 0; i < count; ++i) {
        const size_t at = kBuffersOffset + i * sizeof(BufferHeader);
        if (at + sizeof(BufferHeader) > bytes->size()) break;
        BufferHeader buffer{};
        std::memcpy(&buffer, bytes->data() + at, sizeof buffer);
        channels += buffer.numberChannels;
    }
    return channels;
}

std::optional<std::string> text(UInt32 device, UInt32 selector) {
    const KettleAudioPropertyAddress address{selector, kScopeGlobal, 0};
    CFStringRef value = nullptr;
    UInt32 size = sizeof value;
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
            buffer.resize(std::char_traits<char>::length(buffer.c_str()));
            result = std::move(buffer);
        }
    }
    CFRelease(value);
    return result;
}

}  // namespace

std::optional<std::vector<AudioDeviceRecord>> audioDevices() {
    const auto list = read(kSystemObject, kDevices, kScopeGlobal);
    if (!list) return std::nullopt;
    std::vector<AudioDeviceRecord> devices;
    for (size_t at = 0; at + sizeof(UInt32) <= list->size(); at += sizeof(UInt32)) {
        UInt32 device = 0;
        std::memcpy(&device, list->data() + at, sizeof device);
        devices.push_back({.outputChannels = outputChannels(device),
                           .uid = text(device, kDeviceUID),
                           .name = text(device, kName)});
    }
    return devices;
}

}  // namespace kettle::platform
