#include "governor/calibration.h"

#include <algorithm>
#include <thread>

#include "governor/format.h"
#include "memory/baselines.h"
#include "sim/simctl.h"
#include "sim/slimmer.h"

namespace kettle::Calibration {

namespace {

using Seconds = std::chrono::duration<double>;

void runSimctl(const Device& device, const std::vector<std::string>& arguments, double timeout,
               const World& world) {
    static_cast<void>(world.xcrun(Simctl::args(device.deviceSet, arguments), timeout));
}

void bootAndWait(const Device& device, const World& world) {
    runSimctl(device, {"boot", device.udid}, kBootTimeout, world);
    runSimctl(device, {"bootstatus", device.udid, "-b"}, kBootStatusTimeout, world);
}

BaselineSample sample(const Device& device, std::string profile, const Measurement& measured,
                      TimePoint now) {
    return BaselineSample{device.runtime, device.deviceType,  std::move(profile),
                          measured.bytes, measured.processes, now,
                          "calibrate"};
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
        .slim = [](const std::string& udid, const std::string& set,
                   const std::vector<std::string>& labels,
                   const LogFunction& log) { return Slimmer::slim(udid, set, labels, log); },
        .now = [] { return Clock::now(); },
        .sleep = [](std::chrono::duration<double> time) { std::this_thread::sleep_for(time); },
        .baselines = Baselines::url(),
    };
}

std::optional<Measurement> bootAndMeasure(const Device& device, const World& world) {
    runSimctl(device, {"shutdown", device.udid}, kShutdownTimeout, world);
    bootAndWait(device, world);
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
    log("calibrating " + device.name + " (" + device.runtime + ", " + device.deviceType +
        "); this reboots it twice");
    // Overrides can only be changed inside a running simulator.
    if (device.state != "Booted") bootAndWait(device, world);
    if (const auto lifted = world.unslim(device.udid, device.deviceSet); lifted.error) {
        log("error: " + *lifted.error);
        return 1;
    }
    const auto stock = bootAndMeasure(device, world);
    if (!stock) {
        log("stock boot never settled");
        return 1;
    }
    log("stock: " + std::to_string(stock->processes) + " processes, " +
        Format::bytes(stock->bytes));
    if (const auto slimmed = world.slim(device.udid, device.deviceSet, labels, log);
        slimmed.error) {
        log("error: " + *slimmed.error);
        return 1;
    }
    const auto slim = bootAndMeasure(device, world);
    if (!slim) {
        log("slim boot never settled");
        return 1;
    }
    log("slim:  " + std::to_string(slim->processes) + " processes, " + Format::bytes(slim->bytes) +
        "  \u2192 saves ~" + Format::bytes(std::max<int64_t>(stock->bytes - slim->bytes, 0)));

    // A file that does not decode holds samples we cannot see: it is left for the user.
    auto baselines = Baselines::read(world.baselines);
    if (baselines) {
        const auto now = world.now();
        baselines->add(sample(device, "", *stock, now));
        baselines->add(sample(device, Baselines::profileHash(labels), *slim, now));
        static_cast<void>(baselines->save(world.baselines));
    } else {
        log("error: could not read the baselines in " + world.baselines.string() +
            "; the measurements were not stored");
    }

    if (restore) {
        static_cast<void>(world.unslim(device.udid, device.deviceSet));
        log("overrides lifted (services return at next boot)");
    }
    return baselines ? 0 : 1;
}

}  // namespace kettle::Calibration
