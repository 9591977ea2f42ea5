// warm.json, as every queue step, the governor and calibration read it: the warm simulators in
// it stay within the file's bounds, one entry per simulator, whatever the bytes.
#include <cstdint>
#include <set>
#include <string>

#include "scratch_file.h"
#include "sim/warm_simulators.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace Warm = kettle::WarmSimulators;
    const auto home = kettle::fuzz::scratchFile("warm.json", data, size).parent_path();
    const auto entries = Warm::load(home);
    if (entries.size() > Warm::maxEntries) __builtin_trap();
    std::set<std::string> udids;
    for (const auto& entry : entries) {
        if (entry.udid.empty() || !udids.insert(entry.udid).second) __builtin_trap();
        if (entry.stopped.size() > Warm::maxStopped) __builtin_trap();
        (void)Warm::mayBeStopped(entry);
    }
    (void)Warm::parkedUDIDs(home);
    return 0;
}
