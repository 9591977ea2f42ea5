// `simctl list devices -j` answers: a device list or nothing, never a crash.
#include <cstdint>
#include <string_view>

#include "sim/simctl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)kettle::Simctl::parseDeviceList(text, "default");
    (void)kettle::Simctl::parseDeviceList(text, "testing");
    return 0;
}
