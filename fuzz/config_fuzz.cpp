// config.json: loading never fails, whatever the file holds.
#include <cstdint>

#include "scratch_file.h"
#include "settings/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto config = kettle::Config::load(kettle::fuzz::scratchFile("config.json", data, size));
    (void)config.labelsToDisable();
    return 0;
}
