// calibrating.json, as every governor pass reads it: a mark in force or nothing. The clock is
// fixed so that each input takes the same path every run.
#include <cstdint>

#include "governor/calibration_mark.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto now = kettle::fromSecondsSince1970(1'800'000'000);
    const auto mark = kettle::CalibrationMark::load(
        kettle::fuzz::scratchFile("calibrating.json", data, size), now);
    if (mark && (mark->udid.empty() || mark->until <= now ||
                 mark->until >
                     now + kettle::CalibrationMark::lease + kettle::CalibrationMark::clockSlack)) {
        __builtin_trap();  // a mark that should not hold
    }
    return 0;
}
