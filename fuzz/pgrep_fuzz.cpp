// `pgrep -lf launchd_bootstrap` output: the launchd_sim of each booted simulator.
#include <cstdint>
#include <string_view>

#include "sim/simctl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)kettle::Simctl::parseLaunchdSim(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
