#pragma once
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "sim/slim_result.h"

namespace kettle {

/// Disables and re-enables launchd services inside one booted simulator through its own
/// launchd (`simctl spawn <udid> launchctl ...`). A disabled service gets a persistent override
/// and is booted out at once; lifting the overrides lets services return at the next boot.
/// Only labels in `ServiceCategory::managedLabels()` are ever touched. Stateless.
namespace Slimmer {

/// Label commands in flight at once for one simulator.
inline constexpr size_t kMaxInFlight = 8;

/// Disables the managed labels among `labels` that are not disabled yet, and boots each out.
/// `log` gets one line when there is work to do.
SlimResult slim(const std::string& udid, const std::string& set,
                const std::vector<std::string>& labels, const LogFunction& log);

/// Lifts every override of a managed label; the services come back at the next boot.
SlimResult unslim(const std::string& udid, const std::string& set);

/// Runs `body` for each item, at most kMaxInFlight at a time, and returns when all are done.
void forEachConcurrently(const std::vector<std::string>& items,
                         const std::function<void(const std::string&)>& body);

}  // namespace Slimmer

}  // namespace kettle
