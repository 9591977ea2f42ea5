// state.json, as `kettled status` and the menu bar app read it: a state or nothing.
#include <cstdint>

#include "governor/daemon_state.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto state =
        kettle::DaemonState::load(kettle::fuzz::scratchFile("state.json", data, size));
    if (state) {
        (void)state->totalMemoryBytes();
        (void)state->totalProcesses();
        (void)state->estimatedSavedBytes();
    }
    return 0;
}
