#include "platform/host_info.h"

#include <cstddef>
#include <string>

extern "C" int sysctlbyname(const char* name, void* oldValue, size_t* oldLength, void* newValue,
                            size_t newLength);

namespace kettle::platform {

namespace {

/// `struct xsw_usage`, the value of "vm.swapusage"; byte counts.
struct SwapUsage {
    uint64_t total;
    uint64_t available;
    uint64_t used;
    uint32_t pageSize;
    int32_t encrypted;
};
static_assert(sizeof(SwapUsage) == 32);

/// A sysctl value of exactly the size of `Value`.
template <class Value>
std::optional<Value> sysctlValue(const char* name) {
    Value value{};
    size_t length = sizeof value;
    if (sysctlbyname(name, &value, &length, nullptr, 0) != 0 || length != sizeof value) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<int32_t> perfLevelPhysicalCores(int level) {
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
    const auto usage = sysctlValue<SwapUsage>("vm.swapusage");
    if (!usage) return std::nullopt;
    return static_cast<int64_t>(usage->used);
}

}  // namespace kettle::platform
