/*
 * Reads host facts from named sysctl values, with `sysctlValue` copying each one into a variable
 * of the type the caller picks.
 */
#include "platform/host_info.h"

#include <sys/sysctl.h>

#include <cstddef>
#include <string>

namespace kettle::platform {

namespace {

/// A sysctl value of exactly the size of `Value`.
template <class Value>
std::optional<Value> sysctlValue(const char* name) {
    Value value{};
    size_t length = sizeof value;
    // The kernel stores the real length in `length`; a value of another size than the chosen type
    // counts as no answer instead of being half filled.
    if (sysctlbyname(name, &value, &length, nullptr, 0) != 0 || length != sizeof value) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<int32_t> perfLevelPhysicalCores(int level) {
    // Level 1 asks for "hw.perflevel1.physicalcpu"; the call fails for a name the kernel does not
    // know, so a missing level gives nothing.
    const std::string name = "hw.perflevel" + std::to_string(level) + ".physicalcpu";
    return sysctlValue<int32_t>(name.c_str());
}

std::optional<int32_t> physicalCores() {
    return sysctlValue<int32_t>("hw.physicalcpu");
}

std::optional<int64_t> physicalMemoryBytes() {
    const auto bytes = sysctlValue<uint64_t>("hw.memsize");
    if (!bytes) return std::nullopt;
    return static_cast<int64_t>(*bytes);
}

std::optional<int32_t> memoryAvailablePercent() {
    return sysctlValue<int32_t>("kern.memorystatus_level");
}

std::optional<int64_t> swapUsedBytes() {
    const auto usage = sysctlValue<xsw_usage>("vm.swapusage");
    if (!usage) return std::nullopt;
    return static_cast<int64_t>(usage->xsu_used);
}

}  // namespace kettle::platform
