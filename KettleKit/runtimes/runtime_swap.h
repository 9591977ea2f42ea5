#pragma once
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/shell.h"
#include "runtimes/swap_plan.h"

/// Performs a `SwapPlan` and downloads runtimes through Xcode.
namespace kettle::RuntimeSwap {

inline constexpr double kDownloadTimeout = 4 * 60 * 60;

/// Replaces each simulator of the plan whose UDID is in `udids` (deletes it, then creates one
/// of the same name on the target) and, with `deleteRuntimes`, deletes the affected runtimes
/// no simulator uses any more: none of the default set, the "testing" set, `extraSets` (the
/// sets the plan's devices were listed from) or the moves' sets, all of which must list. iPhone
/// Duo simulators are left alone while `keepDuos` holds. Every step says what happened through
/// `log`; a failed step does not stop the others. True when nothing failed.
bool replace(const SwapPlan& plan, const std::set<std::string>& udids, bool deleteRuntimes,
             bool keepDuos, const std::vector<std::string>& extraSets, const LogFunction& log);

/// A fraction 0…1 and the output line it came from; −1 for a line without a percentage.
using ProgressFunction = std::function<void(double fraction, const std::string& line)>;

/// Downloads the arm64 iOS runtime of `version` (a version or build) with xcodebuild,
/// reporting every output line as it comes (on the output reader's thread).
ShellResult download(const std::string& version, const ProgressFunction& progress);

/// The first "<digits>[.<digits>]%" in the line, as the number before the "%"; nothing when
/// there is none or a double cannot hold that number.
std::optional<double> percent(std::string_view line);

}  // namespace kettle::RuntimeSwap
