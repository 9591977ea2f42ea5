// The device's clock: a steady 48 kHz time line anchored when IO starts from idle, handed to
// the host one zero-time-stamp period (16384 frames) at a time.
#include <cstdint>
#include <mutex>

#include "silence_device.h"

namespace kettle_silence {

namespace {

/// Guards every field below: the host calls StartIO, StopIO and GetZeroTimeStamp from several
/// threads.
std::mutex gLock;
Float64 gTicksPerFrame = 0;
UInt64 gIORunning = 0;
UInt64 gAnchorHostTime = 0;
UInt64 gTimestampCount = 0;

}  // namespace

void initializeClock() {
    mach_timebase_info_data_t base{};
    mach_timebase_info(&base);
    const Float64 ticksPerNanosecond =
        base.numer == 0 ? 1.0 : static_cast<Float64>(base.denom) / static_cast<Float64>(base.numer);
    const std::lock_guard<std::mutex> guard(gLock);
    gTicksPerFrame = ticksPerNanosecond * 1000000000.0 / kSampleRate;
}

OSStatus startIO() {
    const std::lock_guard<std::mutex> guard(gLock);
    if (gIORunning == 0) {
        gAnchorHostTime = mach_absolute_time();
        gTimestampCount = 0;
    }
    ++gIORunning;
    return kAudioHardwareNoError;
}

OSStatus stopIO() {
    const std::lock_guard<std::mutex> guard(gLock);
    if (gIORunning > 0) --gIORunning;
    return kAudioHardwareNoError;
}

bool isRunning() {
    const std::lock_guard<std::mutex> guard(gLock);
    return gIORunning > 0;
}

OSStatus zeroTimeStamp(Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed) {
    if (outSampleTime == nullptr || outHostTime == nullptr || outSeed == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    const std::lock_guard<std::mutex> guard(gLock);
    const Float64 ticksPerPeriod = gTicksPerFrame * kZeroTimeStampPeriod;
    const UInt64 now = mach_absolute_time();
    // Advance by one period at most, however late the call: the host asks again soon enough.
    if (now >= gAnchorHostTime && static_cast<Float64>(now - gAnchorHostTime) >=
                                      static_cast<Float64>(gTimestampCount + 1) * ticksPerPeriod) {
        ++gTimestampCount;
    }
    *outSampleTime = static_cast<Float64>(gTimestampCount * kZeroTimeStampPeriod);
    // The anchor is added as an integer so that a long uptime loses no precision in the double.
    *outHostTime = gAnchorHostTime +
                   static_cast<UInt64>(static_cast<Float64>(gTimestampCount) * ticksPerPeriod);
    *outSeed = 1;
    return kAudioHardwareNoError;
}

}  // namespace kettle_silence
