#include "governor/calibration.h"

#include <algorithm>
#include <thread>

#include "base/file_lock.h"
#include "governor/calibration_mark.h"
#include "governor/format.h"
#include "memory/baselines.h"
#include "settings/service_category.h"
#include "sim/simctl.h"
#include "sim/simctl_command.h"
#include "sim/slimmer.h"

namespace kettle::Calibration {

namespace {

using Seconds = std::chrono::duration<double>;

void runSimctl(const Simctl::Command& command, const World& world) {
    static_cast<void>(world.xcrun(command.arguments, command.timeout));
}

void bootAndWait(const Device& device, const World& world) {
    runSimctl(Simctl::Op::boot(device.udid, device.deviceSet), world);
    runSimctl(Simctl::Op::bootStatus(device.udid, device.deviceSet, Simctl::Op::IfShutDown::boot),
              world);
}

BaselineSample sample(const Device& device, std::string profile, const Measurement& measured,
                      TimePoint now) {
    return BaselineSample{device.runtime, device.deviceType,  std::move(profile),
                          measured.bytes, measured.processes, now,
                          "calibrate"};
}

std::error_code renewMark(const Device& device, const World& world) {
    return CalibrationMark{device.udid, world.now() + CalibrationMark::lease}.save(world.mark);
}

/// Takes the mark away however calibration ends, so the daemon takes the simulator back at its
/// next pass instead of when the mark lapses.
class MarkRemoval {
  public:
    explicit MarkRemoval(std::filesystem::path mark) : mark_(std::move(mark)) {}
    ~MarkRemoval() { CalibrationMark::remove(mark_); }
    MarkRemoval(const MarkRemoval&) = delete;
    MarkRemoval& operator=(const MarkRemoval&) = delete;

  private:
    std::filesystem::path mark_;
};

std::set<std::string> managedAmong(const std::set<std::string>& labels) {
    std::set<std::string> managed;
    for (const auto& label : labels) {
        if (ServiceCategory::managedLabels().contains(label)) managed.insert(label);
    }
    return managed;
}

/// Lifts the overrides, trying again for a while when some stay set: a daemon attempt that began
/// before the mark was written goes on disabling services until it ends, and then no other
/// starts. A failure to read or change them at all is final at once.
SlimResult liftOverrides(const Device& device, const World& world, const LogFunction& log) {
    const auto giveUp = world.now() + kUnslimPatience;
    for (bool first = true;; first = false) {
        static_cast<void>(renewMark(device, world));
        auto lifted = world.unslim(device.udid, device.deviceSet);
        if (!lifted.error || lifted.remaining.empty() || world.now() >= giveUp) return lifted;
        if (first) log(*lifted.error + "; trying again for a minute in case it is being slimmed");
        world.sleep(kUnslimRetry);
    }
}

/// Why the boot just measured does not show what it was meant to: its managed overrides are not
/// exactly `expected` (somebody changed them while calibration ran), or they cannot be read.
std::optional<std::string> wrongOverrides(const Device& device, const char* boot,
                                          const std::set<std::string>& expected,
                                          const World& world) {
    const auto disabled = world.disabledLabels(device.udid, device.deviceSet);
    if (!disabled) {
        return std::string("could not read launchd overrides after the ") + boot + " boot";
    }
    const auto managed = managedAmong(*disabled);
    if (managed == expected) return std::nullopt;
    return std::string("the ") + boot + " boot ran with " + std::to_string(managed.size()) +
           " overrides set, not " + std::to_string(expected.size()) +
           "; something else changed them";
}

/// A boot measured with exactly the overrides `expected` in place; nothing, with the reason
/// logged, when it never settled or ran with others.
std::optional<Measurement> measureBoot(const Device& device, const char* boot,
                                       const std::set<std::string>& expected, const World& world,
                                       const LogFunction& log) {
    const auto measured = bootAndMeasure(device, world);
    if (!measured) {
        log(std::string(boot) + " boot never settled");
        return std::nullopt;
    }
    if (const auto wrong = wrongOverrides(device, boot, expected, world)) {
        log("error: " + *wrong);
        return std::nullopt;
    }
    return measured;
}

int measureAndStore(const Device& device, bool restore, const std::vector<std::string>& labels,
                    const World& world, const LogFunction& log) {
    // Overrides can only be changed inside a running simulator.
    if (device.state != "Booted") bootAndWait(device, world);
    if (const auto lifted = liftOverrides(device, world, log); lifted.error) {
        log("error: " + *lifted.error);
        return 1;
    }
    const auto stock = measureBoot(device, "stock", {}, world, log);
    if (!stock) return 1;
    log("stock: " + std::to_string(stock->processes) + " processes, " +
        Format::bytes(stock->bytes));
    static_cast<void>(renewMark(device, world));
    if (const auto slimmed = world.slim(device.udid, device.deviceSet, labels, log);
        slimmed.error) {
        log("error: " + *slimmed.error);
        return 1;
    }
    const auto slim =
        measureBoot(device, "slim", managedAmong({labels.begin(), labels.end()}), world, log);
    if (!slim) return 1;
    log("slim:  " + std::to_string(slim->processes) + " processes, " + Format::bytes(slim->bytes) +
        "  \u2192 saves ~" + Format::bytes(std::max<int64_t>(stock->bytes - slim->bytes, 0)));

    // A file that does not decode holds samples we cannot see: it is left for the user.
    const auto now = world.now();
    std::error_code saveError;
    const auto stored =
        Baselines::addTo(world.baselines,
                         {sample(device, "", *stock, now),
                          sample(device, Baselines::profileHash(labels), *slim, now)},
                         saveError);
    if (!stored) {
        log("error: could not read the baselines in " + world.baselines.string() +
            "; the measurements were not stored");
    } else if (saveError) {
        log("error: could not save the baselines in " + world.baselines.string() + ": " +
            saveError.message() + "; the measurements were not stored");
    }
    const bool saved = stored && !saveError;

    if (restore) {
        static_cast<void>(world.unslim(device.udid, device.deviceSet));
        log("overrides lifted (services return at next boot)");
    }
    return saved ? 0 : 1;
}

}  // namespace

World systemWorld() {
    return World{
        .devices = [](const std::vector<std::string>& sets) { return Simctl::allDevices(sets); },
        .xcrun = [](const std::vector<std::string>& arguments,
                    double timeout) { return Shell::xcrun(arguments, timeout); },
        .measure = [](const std::string& udid) { return SimMeasure::tree(udid); },
        .unslim = [](const std::string& udid,
                     const std::string& set) { return Slimmer::unslim(udid, set); },
        .disabledLabels = [](const std::string& udid,
                             const std::string& set) { return Simctl::disabledLabels(udid, set); },
        .slim = [](const std::string& udid, const std::string& set,
                   const std::vector<std::string>& labels,
                   const LogFunction& log) { return Slimmer::slim(udid, set, labels, log); },
        .now = [] { return Clock::now(); },
        .sleep = [](std::chrono::duration<double> time) { std::this_thread::sleep_for(time); },
        .baselines = Baselines::url(),
        .mark = CalibrationMark::url(),
    };
}

std::optional<Measurement> bootAndMeasure(const Device& device, const World& world) {
    static_cast<void>(renewMark(device, world));
    runSimctl(Simctl::Op::shutdown(device.udid, device.deviceSet), world);
    bootAndWait(device, world);
    // Renewed again once the boot is up, since the wait below ends within one lease.
    static_cast<void>(renewMark(device, world));
    const auto deadline = world.now() + kDeadline;
    while (world.now() < deadline) {
        const auto tree = world.measure(device.udid);
        if (!tree || !tree->bootedAt) {
            world.sleep(kRetry);
            continue;
        }
        const Seconds wait = kSettle - (world.now() - *tree->bootedAt);
        if (wait.count() <= 0) {
            const auto settled = world.measure(device.udid);
            if (!settled) return std::nullopt;
            return Measurement{settled->processes, settled->bytes};
        }
        world.sleep(std::min<Seconds>(wait, kMaxSleep));
    }
    return std::nullopt;
}

int calibrate(const std::string& udid, bool restore, const std::vector<std::string>& deviceSets,
              const std::vector<std::string>& labels, const World& world, const LogFunction& log) {
    const auto devices = world.devices(deviceSets);
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&](const Device& device) { return device.udid == udid; });
    if (found == devices.end()) {
        log("no simulator " + udid);
        return 1;
    }
    const Device device = *found;
    if (labels.empty()) {
        log("nothing to compare: slimming is off in the config");
        return 1;
    }
    // One calibration at a time, of any simulator: the lock beside the mark is held for the
    // whole run and ends with the process, so a stopped calibration never holds it.
    const auto running =
        FileLock::tryOnFile(world.mark.parent_path() / CalibrationMark::lockFileName);
    // One mark at a time: overwriting another calibration's would hand its simulator back to
    // the daemon halfway through.
    const auto other = CalibrationMark::load(world.mark, world.now());
    if (other && other->udid != device.udid) {
        log("another calibration is running, on " + other->udid + "; if it was stopped, its mark " +
            world.mark.string() + " lapses at " + iso8601(other->until));
        return 1;
    }
    // Two calibrations of one simulator would reboot it under each other and store each
    // other's measurements.
    if (!running) {
        log("another calibration is running, on " + device.udid);
        return 1;
    }
    if (const auto error = renewMark(device, world)) {
        log("error: could not write " + world.mark.string() + ": " + error.message());
        return 1;
    }
    const MarkRemoval removal(world.mark);
    log("calibrating " + device.name + " (" + device.runtime + ", " + device.deviceType +
        "); this reboots it twice");
    return measureAndStore(device, restore, labels, world, log);
}

}  // namespace kettle::Calibration
