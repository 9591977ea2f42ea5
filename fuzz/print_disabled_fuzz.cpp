// `launchctl print-disabled system` output inside a simulator: the disabled labels.
#include <cstdint>
#include <string_view>

#include "sim/simctl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)kettle::Simctl::parseDisabled(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
