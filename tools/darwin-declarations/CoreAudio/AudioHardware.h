#pragma once
// The HAL client calls: properties of the audio objects the audio server publishes.
#include <compat/audio_server_plugin.h>

inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = KettleFourCC("dev#");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice =
    KettleFourCC("dOut");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyTranslateUIDToDevice =
    KettleFourCC("uidd");

extern "C" {
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address,
                                        UInt32 qualifierSize, const void* qualifier,
                                        UInt32* outDataSize);
/// Values of CoreFoundation types are copies the caller releases.
OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierSize, const void* qualifier, UInt32* ioDataSize,
                                    void* outData);
}
