#pragma once
// The one device the plug-in publishes, and the pieces of the driver its entries share.
#include "plugin_api.h"

namespace kettle_silence {

inline constexpr AudioObjectID kPlugInObject = kAudioObjectPlugInObject;
inline constexpr AudioObjectID kDeviceObject = 2;
inline constexpr AudioObjectID kStreamObject = 3;

inline constexpr Float64 kSampleRate = 48000.0;
inline constexpr UInt32 kZeroTimeStampPeriod = 16384;

// Property access; every entry of the driver table answers exactly what these answer.
Boolean hasProperty(AudioObjectID object, const AudioObjectPropertyAddress* address);
OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress* address,
                            Boolean* outIsSettable);
OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
                             UInt32 qualifierSize, const void* qualifier, UInt32* outDataSize);
OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                         UInt32 qualifierSize, const void* qualifier, UInt32 dataSize,
                         UInt32* outDataSize, void* outData);
OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address);

// The device clock.
void initializeClock();
OSStatus startIO();
OSStatus stopIO();
bool isRunning();
OSStatus zeroTimeStamp(Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed);

}  // namespace kettle_silence
