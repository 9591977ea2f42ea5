// The plug-in's factory and its driver interface: a static function table handed to the audio
// server, which calls it from several threads for as long as it runs.
#include <atomic>

#include "silence_device.h"

namespace kettle_silence {

namespace {

// Goes up in addRef and in each successful queryInterface, and down in release. Nothing is freed
// when it returns to zero: the function table is static and outlives every reference.
std::atomic<UInt32> gRefCount{0};
/// Kept as the interface asks; the device never changes, so it never calls the host.
std::atomic<AudioServerPlugInHostRef> gHost{nullptr};

// Declared ahead because the table below names it, while its definition needs gInterfacePtr, which
// in turn points at the table.
HRESULT queryInterface(void* driver, REFIID uuid, LPVOID* outInterface);

// fetch_add returns the count before the addition, so 1 is added to report the new one. Relaxed
// order is enough because the count guards no other data.
ULONG addRef(void*) {
    return gRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A compare-and-swap loop rather than a plain subtraction, so that an extra release leaves the
// count at 0 instead of wrapping to 4294967295. A failed exchange reloads count, and the loop
// tests it against zero again. From 2, the exchange stores 1, count still holds 2, and 1 is
// returned.
ULONG release(void*) {
    UInt32 count = gRefCount.load(std::memory_order_relaxed);
    while (count > 0 &&
           !gRefCount.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
    }
    return count > 0 ? count - 1 : 0;
}

// Must run before the first zero time stamp is asked for: until initializeClock sets the ticks per
// frame they are 0, a period would last no time, and every call would advance the time line.
OSStatus initialize(AudioServerPlugInDriverRef, AudioServerPlugInHostRef host) {
    gHost.store(host);
    initializeClock();
    return kAudioHardwareNoError;
}

// Refused because the device list is a fixed row of the property table; destroyDevice refuses for
// the same reason.
OSStatus createDevice(AudioServerPlugInDriverRef, CFDictionaryRef,
                      const AudioServerPlugInClientInfo*, AudioObjectID*) {
    return kAudioHardwareUnsupportedOperationError;
}

OSStatus destroyDevice(AudioServerPlugInDriverRef, AudioObjectID) {
    return kAudioHardwareUnsupportedOperationError;
}

// Fills both the add-client and the remove-client slot of the table. No state is kept per client,
// so there is nothing to record or undo.
OSStatus deviceClient(AudioServerPlugInDriverRef, AudioObjectID,
                      const AudioServerPlugInClientInfo*) {
    return kAudioHardwareNoError;
}

// Fills both the perform and the abort slot. The plug-in requests no configuration change, so
// neither has work to do.
OSStatus configurationChange(AudioServerPlugInDriverRef, AudioObjectID, UInt64, void*) {
    return kAudioHardwareNoError;
}

Boolean hasPropertyEntry(AudioServerPlugInDriverRef, AudioObjectID object, pid_t,
                         const AudioObjectPropertyAddress* address) {
    return hasProperty(object, address);
}

OSStatus isPropertySettableEntry(AudioServerPlugInDriverRef, AudioObjectID object, pid_t,
                                 const AudioObjectPropertyAddress* address,
                                 Boolean* outIsSettable) {
    return isPropertySettable(object, address, outIsSettable);
}

OSStatus getPropertyDataSizeEntry(AudioServerPlugInDriverRef, AudioObjectID object, pid_t,
                                  const AudioObjectPropertyAddress* address, UInt32 qualifierSize,
                                  const void* qualifier, UInt32* outDataSize) {
    return getPropertyDataSize(object, address, qualifierSize, qualifier, outDataSize);
}

OSStatus getPropertyDataEntry(AudioServerPlugInDriverRef, AudioObjectID object, pid_t,
                              const AudioObjectPropertyAddress* address, UInt32 qualifierSize,
                              const void* qualifier, UInt32 dataSize, UInt32* outDataSize,
                              void* outData) {
    return getPropertyData(object, address, qualifierSize, qualifier, dataSize, outDataSize,
                           outData);
}

// The qualifier and the new data are dropped here because setPropertyData refuses the write
// whatever they hold.
OSStatus setPropertyDataEntry(AudioServerPlugInDriverRef, AudioObjectID object, pid_t,
                              const AudioObjectPropertyAddress* address, UInt32, const void*,
                              UInt32, const void*) {
    return setPropertyData(object, address);
}

// The device and client ids are dropped: the clock keeps one count of starts for all clients, so
// each start needs its own stop before the device is idle again.
OSStatus startIOEntry(AudioServerPlugInDriverRef, AudioObjectID, UInt32) {
    return startIO();
}

OSStatus stopIOEntry(AudioServerPlugInDriverRef, AudioObjectID, UInt32) {
    return stopIO();
}

OSStatus getZeroTimeStampEntry(AudioServerPlugInDriverRef, AudioObjectID, UInt32,
                               Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed) {
    return zeroTimeStamp(outSampleTime, outHostTime, outSeed);
}

/// Only the mixed output is taken (and dropped); the device has no input to read.
OSStatus willDoIOOperation(AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32 operation,
                           Boolean* outWillDo, Boolean* outWillDoInPlace) {
    // Either out pointer may be null, and the other is still filled in.
    if (outWillDo != nullptr) *outWillDo = operation == kAudioServerPlugInIOOperationWriteMix;
    if (outWillDoInPlace != nullptr) *outWillDoInPlace = true;
    return kAudioHardwareNoError;
}

// Fills both the begin and the end slot around doIOOperation.
OSStatus ioOperation(AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32, UInt32,
                     const AudioServerPlugInIOCycleInfo*) {
    return kAudioHardwareNoError;
}

// Returns success without touching either buffer, so the frame count and the cycle times do not
// matter.
OSStatus doIOOperation(AudioServerPlugInDriverRef, AudioObjectID, AudioObjectID, UInt32, UInt32,
                       UInt32, const AudioServerPlugInIOCycleInfo*, void*, void*) {
    return kAudioHardwareNoError;
}

// The entries are matched to the interface by position alone, so their order must stay that of the
// interface's declaration; the first slot is reserved. Neighbouring slots with the same signature,
// such as startIOEntry and stopIOEntry, could be swapped without a compile error.
AudioServerPlugInDriverInterface gInterface = {
    nullptr,
    queryInterface,
    addRef,
    release,
    initialize,
    createDevice,
    destroyDevice,
    deviceClient,
    deviceClient,
    configurationChange,
    configurationChange,
    hasPropertyEntry,
    isPropertySettableEntry,
    getPropertyDataSizeEntry,
    getPropertyDataEntry,
    setPropertyDataEntry,
    startIOEntry,
    stopIOEntry,
    getZeroTimeStampEntry,
    willDoIOOperation,
    ioOperation,
    doIOOperation,
    ioOperation,
};
// A driver reference is a pointer to a pointer to the table, as in COM, so callers are handed the
// address of this variable and not that of the table.
AudioServerPlugInDriverInterface* gInterfacePtr = &gInterface;

// The raw bytes are wrapped in a CFUUID so that CFEqual can compare them. That object is owned
// here and released before returning; if it cannot be created, the answer is no match.
bool isInterface(REFIID uuid, CFUUIDRef known) {
    CFUUIDRef requested = CFUUIDCreateFromUUIDBytes(nullptr, uuid);
    if (requested == nullptr) return false;
    const bool same = CFEqual(requested, known);
    CFRelease(requested);
    return same;
}

HRESULT queryInterface(void*, REFIID uuid, LPVOID* outInterface) {
    if (outInterface == nullptr) return E_POINTER;
    if (isInterface(uuid, IUnknownUUID) ||
        isInterface(uuid, kAudioServerPlugInDriverInterfaceUUID)) {
        // The reference is counted on behalf of the caller, who gives it back through release.
        gRefCount.fetch_add(1, std::memory_order_relaxed);
        *outInterface = &gInterfacePtr;
        return S_OK;
    }
    *outInterface = nullptr;
    return E_NOINTERFACE;
}

}  // namespace

}  // namespace kettle_silence

/// The factory the bundle's Info.plist names: the driver for the audio server plug-in type,
/// nothing for any other type. The reference count is left to QueryInterface.
extern "C" __attribute__((visibility("default"))) void* KettleSilence_Create(
    CFAllocatorRef, CFUUIDRef requestedTypeUUID) {
    // Null is tested first because CFEqual must not be given a null reference.
    if (requestedTypeUUID == nullptr || !CFEqual(requestedTypeUUID, kAudioServerPlugInTypeUUID)) {
        return nullptr;
    }
    return &kettle_silence::gInterfacePtr;
}
