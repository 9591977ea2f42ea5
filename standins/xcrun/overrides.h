#pragma once
#include <map>
#include <string>

#include "device_store.h"

namespace standin {

/// A simulator's launchd overrides: label → disabled, kept in its data folder so that they
/// survive reboots (and vanish with erase).
std::map<std::string, bool> readOverrides(const DeviceRecord& device);
void writeOverrides(const DeviceRecord& device, const std::map<std::string, bool>& overrides);

}  // namespace standin
