// `simctl listapps` output, a text property list: the user apps, or none.
#include <cstdint>
#include <string>

#include "sim/user_apps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)kettle::Simctl::parseUserApps(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
