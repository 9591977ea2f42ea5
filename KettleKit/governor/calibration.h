#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/shell.h"
#include "base/time_format.h"
#include "memory/sim_measure.h"
#include "sim/device.h"
#include "sim/slim_result.h"

/// Measures one simulator on a real stock boot and a real slim boot and stores both figures as
/// baselines, so that the governor can estimate the saving of every simulator of its kind.
namespace kettle::Calibration {

/// How long a reboot may take to settle before the measurement is given up.
inline constexpr std::chrono::seconds kDeadline{900};
/// How long a simulator must have been up before it is measured.
inline constexpr std::chrono::seconds kSettle{90};
/// The longest single wait, so that the clock is looked at often.
inline constexpr std::chrono::seconds kMaxSleep{10};
/// The wait after a failed measurement.
inline constexpr std::chrono::seconds kRetry{2};
/// How long lifting the overrides is tried again while some stay set: the daemon may be in the
/// middle of slimming the simulator, and its attempt runs to its end once it has begun.
inline constexpr std::chrono::seconds kUnslimPatience{60};
inline constexpr std::chrono::seconds kUnslimRetry{5};

struct Measurement {
    int64_t processes = 0;
    int64_t bytes = 0;
    bool operator==(const Measurement&) const = default;
};

/// Everything calibration does to the outside world; tests replace the clock and measurements.
struct World {
    std::function<std::vector<Device>(const std::vector<std::string>& sets)> devices;
    /// `xcrun` with its arguments (the simctl prefix included) and a time-out.
    std::function<ShellResult(const std::vector<std::string>&, double)> xcrun;
    std::function<std::optional<SimMeasure::Tree>(const std::string& udid)> measure;
    std::function<SlimResult(const std::string& udid, const std::string& set)> unslim;
    /// The labels disabled in the simulator (`launchctl print-disabled`); nothing when unreadable.
    std::function<std::optional<std::set<std::string>>(const std::string& udid,
                                                       const std::string& set)>
        disabledLabels;
    std::function<SlimResult(const std::string& udid, const std::string& set,
                             const std::vector<std::string>& labels, const LogFunction& log)>
        slim;
    std::function<TimePoint()> now;
    std::function<void(std::chrono::duration<double>)> sleep;
    std::filesystem::path baselines;
    /// The calibration mark (calibrating.json) that keeps the daemon away from the simulator.
    std::filesystem::path mark;
};

/// The real simulators, clock and baselines.json.
World systemWorld();

/// Reboots the simulator and measures it once it has been up for 90 seconds; nothing when it
/// has not settled within 900 seconds of the boot. Renews the mark before the reboot and before
/// the wait.
std::optional<Measurement> bootAndMeasure(const Device& device, const World& world);

/// `kettled calibrate`: the exit status, every step logged through `log`. While it runs, the
/// simulator is marked as being calibrated; a figure is stored only when the boot it was
/// measured on ran with exactly the overrides it was meant to have.
int calibrate(const std::string& udid, bool restore, const std::vector<std::string>& deviceSets,
              const std::vector<std::string>& labels, const World& world, const LogFunction& log);

}  // namespace kettle::Calibration
