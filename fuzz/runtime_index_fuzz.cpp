// Apple's index of downloadable simulator runtimes, binary or XML, as fetched: the newest iOS 26
// release or nothing, whatever the index holds.
#include <cstdint>
#include <string_view>

#include "runtimes/runtimes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)kettle::Runtimes::latestRelease(
        26, std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
