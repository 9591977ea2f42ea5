#pragma once
// Loads the built KettleSilence plug-in as the audio server does: the bundle's executable,
// its factory for the audio server plug-in type, then the driver interface through
// QueryInterface.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "compat/audio_server_plugin.h"

namespace kettle::testing {

using PlugInFactory = void* (*)(CFAllocatorRef, CFUUIDRef);

inline void* plugInLibrary() {
    static void* library = dlopen(KETTLE_SILENCE_EXECUTABLE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    return library;
}

inline PlugInFactory plugInFactory() {
    auto factory = reinterpret_cast<PlugInFactory>(dlsym(plugInLibrary(), "KettleSilence_Create"));
    if (factory == nullptr) throw std::runtime_error("no KettleSilence_Create");
    return factory;
}

/// The driver, initialised once with a host that has nothing to offer.
inline AudioServerPlugInDriverRef silenceDriver() {
    static const AudioServerPlugInDriverRef driver = [] {
        auto unknown = static_cast<AudioServerPlugInDriverInterface**>(
            plugInFactory()(nullptr, kAudioServerPlugInTypeUUID));
        if (unknown == nullptr) throw std::runtime_error("the factory made nothing");
        void* made = nullptr;
        (*unknown)->QueryInterface(
            unknown, CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID), &made);
        auto ref = static_cast<AudioServerPlugInDriverRef>(made);
        static const AudioServerPlugInHostInterface host{};
        if (ref == nullptr || (*ref)->Initialize(ref, &host) != 0) {
            throw std::runtime_error("no driver interface");
        }
        return ref;
    }();
    return driver;
}

inline AudioObjectPropertyAddress address(
    const char (&selector)[5], AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal) {
    return {KettleFourCC(selector), scope, kAudioObjectPropertyElementMain};
}

/// 'goin' of the device: whether IO runs.
inline UInt32 deviceIsRunning(AudioServerPlugInDriverRef driver) {
    const auto running = address("goin");
    UInt32 value = 99, size = 0;
    (*driver)->GetPropertyData(driver, 2, 0, &running, 0, nullptr, sizeof value, &size, &value);
    return value;
}

/// Stops IO until the device is idle, whatever an earlier test left behind.
inline void stopAllIO(AudioServerPlugInDriverRef driver) {
    for (int i = 0; i < 1000 && deviceIsRunning(driver) != 0; ++i) {
        (*driver)->StopIO(driver, 2, 0);
    }
}

}  // namespace kettle::testing
